// The page's own command and event wrappers (ui/src/bridge.js, ui/src/errors.js), bundled as the
// shipped build bundles them, for a test to run inside the loaded page as window.__qsProbe. The
// screens that will show these texts are not built yet; the probe lets the tests see what the page's
// code makes of the real core's answers meanwhile.

import * as esbuild from "esbuild";
import path from "node:path";
import { fileURLToPath } from "node:url";

const ui = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../..");

const withoutPreview = {
  name: "without-preview",
  setup(build) {
    build.onResolve({ filter: /[\\/]preview[\\/]load\.js$/ }, () => ({ path: path.join(ui, "src/preview/none.js") }));
  },
};

export async function probeSource() {
  const result = await esbuild.build({
    stdin: {
      contents:
        'export { callCommand, onEvent } from "./src/bridge.js";\nexport { errorText } from "./src/errors.js";\n',
      resolveDir: ui,
      loader: "js",
    },
    bundle: true,
    format: "iife",
    globalName: "__qsProbe",
    target: ["chrome110"],
    write: false,
    plugins: [withoutPreview],
    logLevel: "warning",
  });
  return `${result.outputFiles[0].text}\nwindow.__qsProbe = __qsProbe;`;
}
