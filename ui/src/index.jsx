// Start of the page: read the route, keep the browser's context menu to editing, wire the title
// bars' drag regions, and render the window's page into #root.

import { render } from "preact";
import { App } from "./app.jsx";
import { installContextMenuGuard } from "./context_menu.js";
import { parseRoute } from "./route.js";
import { installDragRegions } from "./window_ops.js";
import "./styles/index.css";

const route = parseRoute(location.search);
document.documentElement.dataset.view = route.view;
installContextMenuGuard(document);
installDragRegions(document);
render(<App route={route} />, document.getElementById("root"));
