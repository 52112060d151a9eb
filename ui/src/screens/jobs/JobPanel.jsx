// The one background job: progress with a cancel button while it runs, its outcome once it has
// finished, until the user closes it. Shown in the sidebar, and where a job can start while the
// sidebar is hidden or covered: the welcome screen and Settings' export and backup section.

import { callCommand } from "../../bridge.js";
import { Icon } from "../../components/Icon.jsx";
import { dismissJob, useJobStatus } from "./job_status.js";
import { JOB_TEXT, jobPercent, jobRunningText, jobSummary } from "./jobs.js";

export function JobPanel() {
  const status = useJobStatus();
  if (!status) return null;
  const failed = status.finished && status.error != null;
  return (
    <div class={failed ? "job-panel failed" : "job-panel"} role="status">
      {status.finished ? (
        <div class="job-row">
          <span class="job-summary">{jobSummary(status)}</span>
          <button type="button" class="icon-btn small" title={JOB_TEXT.close} onClick={dismissJob}>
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
