// The page of a window "compose-…": a composer for mode, id, accountId, to and stash from the URL,
// under a title bar that follows the subject. A close asked of the window while the composer has
// unsaved changes becomes the composer's closing question, and so does Escape; files dropped on the
// window are attached.

import { useEffect, useRef, useState } from "preact/hooks";
import { TitleBar } from "../../components/TitleBar.jsx";
import { destroy, onCloseRequested, onDragDrop, setTitle } from "../../window_ops.js";
import { subjectTitle, windowTitle } from "./compose_logic.js";
import { Composer } from "./Composer.jsx";

const ignore = () => {};

export function ComposeWindow(args) {
  const [subject, setSubject] = useState("");
  const api = useRef(null);
  const closing = useRef(false);

  useEffect(() => {
    setTitle(windowTitle(subject)).catch(ignore);
  }, [subject]);

  useEffect(() => {
    const endClose = onCloseRequested((event) => {
      if (closing.current || !api.current?.isDirty()) return;
      event.preventDefault();
      api.current.requestClose();
    });
    const endDrop = onDragDrop((payload) => {
      if (payload?.type === "drop" && Array.isArray(payload.paths) && payload.paths.length > 0)
        api.current?.addFiles(payload.paths);
    });
    // The page accepts file drags so that the window's own drop receives them, and inserts none of
    // them itself (nor does the web view open them).
    const acceptFiles = (e) => {
      if (!e.dataTransfer?.types?.includes("Files")) return;
      e.preventDefault();
      if (e.type === "dragover") e.dataTransfer.dropEffect = "copy";
    };
    document.addEventListener("dragover", acceptFiles);
    document.addEventListener("drop", acceptFiles);
    // Escape does what Close does: a composer with changes asks first. The composer's own uses of
    // Escape (suggestions, the link field, the closing question) take it before it gets here.
    const onKey = (e) => {
      if (e.key === "Escape" && !e.defaultPrevented) api.current?.requestClose();
    };
    window.addEventListener("keydown", onKey);
    return () => {
      window.removeEventListener("keydown", onKey);
      endClose();
      endDrop();
      document.removeEventListener("dragover", acceptFiles);
      document.removeEventListener("drop", acceptFiles);
    };
  }, []);

  function closed() {
    closing.current = true;
    destroy().catch(ignore);
  }

  return (
    <div class="single-window compose-window" data-compose-mode={args.mode}>
      <TitleBar title={subjectTitle(subject)} onClose={() => (api.current ? api.current.requestClose() : closed())} />
      <main class="single-window-body reader-surface">
        <Composer {...args} apiRef={api} onClosed={closed} onSubject={setSubject} />
      </main>
    </div>
  );
}
