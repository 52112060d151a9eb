// The one background job in the sidebar: progress with a cancel button while it runs, its outcome
// once it has finished, until the user closes it. Follows "job-progress" and asks `job_status` once
// at start.

import { useEffect, useState } from "preact/hooks";
import { callCommand, onEvent } from "../../bridge.js";
import { Icon } from "../../components/Icon.jsx";
import { JOB_TEXT, jobPercent, jobRunningText, jobSummary } from "./jobs.js";

export function JobPanel() {
  const [status, setStatus] = useState(null);
  useEffect(() => {
    let live = true;
    callCommand("job_status").then(
      (s) => live && s && setStatus((current) => current ?? s),
      () => {},
    );
    const end = onEvent("job-progress", (s) => setStatus(s ?? null));
    return () => {
      live = false;
      end();
    };
  }, []);
  if (!status) return null;
  const failed = status.finished && status.error != null;
  return (
    <div class={failed ? "job-panel failed" : "job-panel"} role="status">
      {status.finished ? (
        <div class="job-row">
          <span class="job-summary">{jobSummary(status)}</span>
          <button
            type="button"
            class="icon-btn small"
            title={JOB_TEXT.close}
            onClick={() => {
              setStatus(null);
              callCommand("job_dismiss").catch(() => {});
            }}
          >
            <Icon name="x" size={14} />
          </button>
        </div>
      ) : (
        <>
          <div class="job-row">
            <b class="job-running">{jobRunningText(status)}</b>
            <button type="button" class="btn small" onClick={() => callCommand("job_cancel").catch(() => {})}>
              {JOB_TEXT.cancel}
            </button>
          </div>
          <div class="job-bar">
            <div class="job-bar-fill" style={{ width: `${jobPercent(status)}%` }} />
          </div>
        </>
      )}
    </div>
  );
}
