// Shown by the shipped page when it is opened anywhere but inside the program.

import { Logo } from "../components/Logo.jsx";
import { TEXT } from "../texts.js";

export function NotInProgram() {
  return (
    <div class="not-in-program reader-surface">
      <Logo height={44} />
      <p role="alert">{TEXT.notInProgram}</p>
    </div>
  );
}
