// The page of the window "unlock": follows the native unlock state (polled every 700 ms) and offers
// to unlock with the recovery key or to start again without it. The native side closes the window
// after a successful start. This window may not use the window operations: its close button ends
// the program with `quit_app`.

import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { callCommand } from "../../bridge.js";
import { Icon } from "../../components/Icon.jsx";
import { Logo } from "../../components/Logo.jsx";
import { errorText } from "../../errors.js";
import { PLATFORM_TEXT } from "../../platform_texts.js";
import { failedText, UNLOCK_TEXT as T } from "./texts.js";

const POLL_MS = 700;

export function UnlockWindow() {
  const [state, setState] = useState("");
  const [code, setCode] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const [again, setAgain] = useState(false);
  const field = useRef(null);

  useEffect(() => {
    let live = true;
    const poll = () =>
      callCommand("unlock_state").then(
        (a) => live && a && typeof a.state === "string" && setState(a.state),
        () => {}, // the page keeps the last state
      );
    poll();
    const timer = setInterval(poll, POLL_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, []);

  useLayoutEffect(() => {
    if (state === "unlock" && !again) field.current?.focus();
  }, [state, again]);

  async function unlock(e) {
    e.preventDefault();
    if (busy || code.trim() === "") return;
    setBusy(true);
    setError("");
    try {
      await callCommand("unlock_store", { code });
    } catch (err) {
      setError(errorText(err));
      setBusy(false);
      field.current?.focus();
    }
  }

  async function startAgain() {
    if (busy) return;
    setBusy(true);
    setError("");
    try {
      await callCommand("start_again");
    } catch (err) {
      setError(errorText(err));
      setBusy(false);
    }
  }

  function body() {
    if (state === "encrypting") {
      return (
        <>
          <h1>{T.encryptingHeading}</h1>
          <p>{T.encryptingText}</p>
          <div class="endless-bar" role="progressbar">
            <div class="endless-bar-fill" />
          </div>
        </>
      );
    }
    if (state.startsWith("failed")) {
      return (
        <>
          <h1>{T.failedHeading}</h1>
          <p class="unlock-failed selectable">{failedText(state)}</p>
        </>
      );
    }
    if (state !== "unlock") return null;
    if (again) {
      return (
        <>
          <h1>{T.startAgainHeading}</h1>
          <p>{T.startAgainText}</p>
          <p>
            <strong>{T.startAgainBold}</strong>
            {T.startAgainAfter}
          </p>
          {error && (
            <p class="error-text" role="alert">
              {error}
            </p>
          )}
          <div class="button-row unlock-buttons">
            <button type="button" class="btn" disabled={busy} onClick={() => setAgain(false)}>
              {T.back}
            </button>
            <button type="button" class="btn danger" onClick={startAgain}>
              {busy ? T.starting : T.startAgain}
            </button>
          </div>
        </>
      );
    }
    return (
      <>
        <h1>{T.unlockHeading}</h1>
        <p>{PLATFORM_TEXT.unlockKeyMissing}</p>
        <p>{T.typeKey}</p>
        <form class="unlock-form" onSubmit={unlock}>
          <input
            ref={field}
            class="input unlock-key"
            type="text"
            name="code"
            placeholder={T.keyPlaceholder}
            spellcheck={false}
            autocomplete="off"
            autocapitalize="characters"
            value={code}
            onInput={(e) => {
              // A refusal speaks of the key it refused, not of the one being typed.
              setCode(e.currentTarget.value.toUpperCase());
              setError("");
            }}
          />
          {error && (
            <p class="error-text" role="alert">
              {error}
            </p>
          )}
          <div class="button-row unlock-buttons">
            <button type="button" class="btn link" onClick={() => setAgain(true)}>
              {T.noKey}
            </button>
            <button type="submit" class="btn primary" disabled={busy || code.trim() === ""}>
              {busy ? T.unlocking : T.unlock}
            </button>
          </div>
        </form>
      </>
    );
  }

  return (
    <div class="unlock-window reader-surface">
      <header class="unlock-bar" data-drag-region>
        {state !== "encrypting" && (
          <button
            type="button"
            class="wc-btn wc-close"
            title={T.closeQuillstork}
            onClick={() => callCommand("quit_app").catch(() => {})}
          >
            <Icon name="x" size={16} />
          </button>
        )}
      </header>
      <div class="unlock-body">
        <Logo height={44} />
        <div class="unlock-content">{body()}</div>
      </div>
    </div>
  );
}
