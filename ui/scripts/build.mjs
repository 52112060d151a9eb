// Builds the front end. `node scripts/build.mjs` writes the shipped page to dist/: index.html and
// assets/ with content-hashed names, no preview mock, nothing inline. `--dev` writes dist-dev/ with
// the preview mock (a sample mailbox that answers commands outside the program) and source maps.

import * as esbuild from "esbuild";
import { mkdir, readdir, readFile, rm, writeFile } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const dev = process.argv.includes("--dev");
const outdir = path.join(root, dev ? "dist-dev" : "dist");

// The shipped build swaps the preview loader for one that has no mock, so the mock's module is
// never part of the bundle.
const withoutPreview = {
  name: "without-preview",
  setup(build) {
    build.onResolve({ filter: /[\\/]preview[\\/]load\.js$/ }, (args) => ({
      path: path.join(root, "src", "preview", "none.js"),
    }));
  },
};

// The font package names its family "Finlandica" and lists a .woff fallback after each .woff2;
// every engine we run in reads woff2, and the page and the message frame use one family name.
const fontFaces = {
  name: "font-faces",
  setup(build) {
    build.onLoad({ filter: /[\\/]@fontsource[\\/]finlandica[\\/][^\\/]+\.css$/ }, async (args) => {
      const css = (await readFile(args.path, "utf8"))
        .replaceAll("font-family: 'Finlandica';", "font-family: 'Finlandica Variable';")
        .replace(/,\s*url\([^)]*\.woff\)\s*format\('woff'\)/g, "");
      return { contents: css, loader: "css", resolveDir: path.dirname(args.path) };
    });
  },
};

const page = (script, style) => `<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1.0">
<title>Quillstork</title>
<link rel="icon" href="data:,">
<link rel="stylesheet" href="${style}">
<script type="module" src="${script}"></script>
</head>
<body>
<div id="root"></div>
</body>
</html>
`;

async function filesUnder(dir, prefix = "") {
  const out = [];
  for (const entry of await readdir(dir, { withFileTypes: true })) {
    const rel = prefix + entry.name;
    if (entry.isDirectory()) out.push(...(await filesUnder(path.join(dir, entry.name), `${rel}/`)));
    else out.push(rel);
  }
  return out;
}

// What a strict content-security policy would block, or what must not ship.
async function check(files) {
  const problems = [];
  const html = await readFile(path.join(outdir, "index.html"), "utf8");
  if (/<script(?![^>]*\ssrc=)[^>]*>/i.test(html)) problems.push("index.html has an inline script");
  if (/<style[\s>]/i.test(html) || /\sstyle\s*=/i.test(html)) problems.push("index.html has inline style");
  if (/\son[a-z]+\s*=/i.test(html)) problems.push("index.html has an inline event handler");
  for (const f of files) {
    if (f !== "index.html" && !/^assets\/[^/]+-[A-Z0-9]{8}\.(js|css|woff2|svg|png)(\.map)?$/.test(f)) {
      problems.push(`unexpected file ${f}`);
    }
  }
  if (!dev) {
    for (const f of files.filter((f) => f.endsWith(".js"))) {
      const js = await readFile(path.join(outdir, f), "utf8");
      if (js.includes("quillstork-preview-mock")) problems.push(`${f} holds the preview mock`);
    }
  }
  if (problems.length) throw new Error(`build check failed:\n  ${problems.join("\n  ")}`);
}

await rm(outdir, { recursive: true, force: true });
await mkdir(outdir, { recursive: true });

const result = await esbuild.build({
  absWorkingDir: root,
  entryPoints: ["src/index.jsx"],
  outdir: path.join(outdir, "assets"),
  bundle: true,
  format: "esm",
  splitting: true,
  target: ["es2022", "chrome110", "safari16"],
  jsx: "automatic",
  jsxImportSource: "preact",
  loader: { ".svg": "file", ".png": "file", ".woff2": "file" },
  entryNames: "[name]-[hash]",
  chunkNames: "[name]-[hash]",
  assetNames: "[name]-[hash]",
  // Files that scripts and style sheets refer to are found from the page root, whichever file
  // names them (a script's URL would otherwise resolve against the page, not against assets/).
  publicPath: "/assets",
  minify: !dev,
  sourcemap: dev ? "linked" : false,
  legalComments: "none",
  define: { "process.env.NODE_ENV": dev ? '"development"' : '"production"' },
  plugins: dev ? [fontFaces] : [fontFaces, withoutPreview],
  metafile: true,
  logLevel: "warning",
});

const entry = Object.entries(result.metafile.outputs).find(([, o]) => o.entryPoint === "src/index.jsx");
if (!entry || !entry[1].cssBundle) throw new Error("the build wrote no page script or style sheet");
const rel = (p) => "/" + path.relative(outdir, path.join(root, p)).split(path.sep).join("/");
await writeFile(path.join(outdir, "index.html"), page(rel(entry[0]), rel(entry[1].cssBundle)));
await check(await filesUnder(outdir));
