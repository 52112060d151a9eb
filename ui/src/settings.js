// Readers for settings whose text value stands for something richer.

// `remote_senders`: sender addresses whose web pictures always load, one per line.
export function readRemoteSenders(text) {
  if (!text) return [];
  return String(text)
    .split("\n")
    .map((s) => s.trim().toLowerCase())
    .filter((s) => s !== "");
}
