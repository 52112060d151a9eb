// Chooses the page component for this window from the route read at start.

import { canRun } from "./bridge.js";
import { ComposeWindow } from "./screens/compose/ComposeWindow.jsx";
import { MainWindow } from "./screens/main/MainWindow.jsx";
import { MessageWindow } from "./screens/message/MessageWindow.jsx";
import { NotInProgram } from "./screens/NotInProgram.jsx";
import { UnlockWindow } from "./screens/unlock/UnlockWindow.jsx";

export function App({ route }) {
  if (!canRun()) return <NotInProgram />;
  switch (route.view) {
    case "compose":
      return <ComposeWindow {...route.args} />;
    case "message":
      return <MessageWindow {...route.args} />;
    case "unlock":
      return <UnlockWindow />;
    default:
      return <MainWindow />;
  }
}
