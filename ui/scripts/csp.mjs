// The content-security policy the program serves every page with (the core's copy is
// kContentSecurityPolicy in src/shell/assets.cpp), and a stricter form without inline styles that
// the browser test uses to prove the page needs none.

export const CSP =
  "base-uri 'self'; connect-src ipc: http://ipc.localhost; default-src 'self'; font-src 'self' data:; " +
  "form-action 'none'; img-src 'self' data: blob: http: https:; object-src 'none'; script-src 'self'; " +
  "style-src 'self' 'unsafe-inline'";

export const STRICT_CSP = CSP.replace("style-src 'self' 'unsafe-inline'", "style-src 'self'");
