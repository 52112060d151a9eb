// A small static server for a built page, on 127.0.0.1 only, with the program's content-security
// policy. Used by the browser tests, and by hand to look at the development build:
//   node scripts/serve.mjs dist-dev [port]

import { createServer } from "node:http";
import { readFile, realpath } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { CSP } from "./csp.mjs";

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".map": "application/json",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".woff2": "font/woff2",
};

export async function serveDirectory(dir, { csp = CSP, port = 0 } = {}) {
  const base = await realpath(dir);
  const server = createServer(async (req, res) => {
    try {
      const { pathname } = new URL(req.url, "http://127.0.0.1");
      const rel = decodeURIComponent(pathname).replace(/^\/+/, "") || "index.html";
      const file = await realpath(path.join(base, rel));
      if (!file.startsWith(base + path.sep) || req.method !== "GET") throw new Error("refused");
      const body = await readFile(file);
      res.writeHead(200, {
        "Content-Type": TYPES[path.extname(file)] ?? "application/octet-stream",
        "Content-Security-Policy": csp,
        "Cache-Control": "no-store",
      });
      res.end(body);
    } catch {
      res.writeHead(404, { "Content-Type": "text/plain" });
      res.end("not found");
    }
  });
  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(port, "127.0.0.1", resolve);
  });
  const url = `http://127.0.0.1:${server.address().port}/`;
  return { url, close: () => new Promise((resolve) => server.close(resolve)) };
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const dir = path.resolve(process.argv[2] ?? "dist-dev");
  const { url } = await serveDirectory(dir, { port: Number(process.argv[3] ?? 0) });
  console.log(`serving ${dir} at ${url}`);
}
