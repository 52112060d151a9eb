// The "Other computers" pane: a place held for the remote access pane, which replaces this file.

export function OtherComputersPane() {
  return <div class="computers-pane" />;
}
