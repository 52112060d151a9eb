// One message as the reading pane and the message window show it: the head with its actions, the
// banners for a draft and for hidden web pictures, the body frame with the link tip, and the
// attachments. The host window decides what the actions do; link clicks and the attachment
// commands are the reader's own, their refusals go to the host's `onFailure`.

import { useState } from "preact/hooks";
import { callCommand } from "../../bridge.js";
import { Icon } from "../../components/Icon.jsx";
import { formatSize, fullDate, initials } from "../../format.js";
import { LinkTip } from "./LinkTip.jsx";
import { MailBodyFrame } from "./MailBodyFrame.jsx";
import { linkAction, READER_TEXT as T, recipientsLine, recipientsTitle, sender } from "./reader_logic.js";

export function Reader({
  detail,
  account,
  accountColour,
  showPictures,
  onShowPictures,
  onAlwaysShowPictures,
  onStar,
  onCompose,
  onPopout,
  onMore,
  onFailure,
}) {
  const [tip, setTip] = useState(null);
  const from = sender(detail);
  const fromName = from ? from.name || from.addr : "";
  const fail = (e) => onFailure?.(e);

  function onLink(href) {
    const act = linkAction(href);
    if (act?.kind === "compose") onCompose("new", act.to);
    else if (act?.kind === "external") callCommand("open_external", { url: act.url }).catch(fail);
  }
  const open = (a) => callCommand("open_attachment", { id: detail.id, index: a.index }).catch(fail);
  const save = (a) => callCommand("save_attachment", { id: detail.id, index: a.index }).catch(fail);

  return (
    <article class="reader" data-message-id={detail.id} onScroll={() => setTip(null)}>
      <header class="reader-head">
        <h2 class="reader-subject selectable">{detail.subject || T.noSubject}</h2>
        <div class="reader-tools">
          <button type="button" class="icon-btn" title={detail.flagged ? T.removeStar : T.addStar} onClick={onStar}>
            <Icon name="star" size={18} fill={detail.flagged} class={detail.flagged ? "starred" : undefined} />
          </button>
          <button type="button" class="icon-btn" title={T.reply} onClick={() => onCompose("reply")}>
            <Icon name="reply" size={18} />
          </button>
          <button type="button" class="icon-btn" title={T.forward} onClick={() => onCompose("forward")}>
            <Icon name="forward" size={18} />
          </button>
          {onPopout && (
            <button type="button" class="icon-btn" title={T.popout} onClick={onPopout}>
              <Icon name="popout" size={18} />
            </button>
          )}
          <button type="button" class="icon-btn" title={T.more} onClick={(e) => onMore(e.currentTarget)}>
            <Icon name="more" size={18} />
          </button>
        </div>
      </header>
      <div class="reader-sender">
        <span class="avatar" aria-hidden="true">
          {initials(fromName)}
        </span>
        <div class="reader-people">
          <div class="reader-from">
            <span class="reader-from-name selectable" title={from?.addr ?? ""}>
              {fromName}
            </span>
            {from?.name && from.name !== from.addr && <span class="reader-from-addr selectable">{from.addr}</span>}
          </div>
          <div class="reader-to selectable" title={recipientsTitle(detail)}>
            {recipientsLine(detail, account?.email)}
          </div>
        </div>
        <div class="reader-when">
          <span class="reader-date">{fullDate(detail.date)}</span>
          {account && (
            <span class="chip account-chip">
              <span class="dot" style={{ background: accountColour }} />
              {account.name}
            </span>
          )}
        </div>
      </div>
      {detail.draft && (
        <div class="note reader-banner">
          <span>{T.draft}</span>
          <button type="button" class="btn small" onClick={() => onCompose("draft")}>
            {T.continueWriting}
          </button>
        </div>
      )}
      {detail.has_remote && !showPictures && (
        <div class="note reader-banner pictures-banner">
          <Icon name="image" size={18} />
          <span>{T.picturesHidden}</span>
          <button type="button" class="btn small" onClick={onShowPictures}>
            {T.showPictures}
          </button>
          {from?.addr && (
            <button
              type="button"
              class="btn small"
              title={T.alwaysShowTitle(from.addr)}
              onClick={() => onAlwaysShowPictures(from.addr)}
            >
              {T.alwaysShow}
            </button>
          )}
        </div>
      )}
      <MailBodyFrame
        html={detail.html}
        showPictures={showPictures}
        onLink={onLink}
        onHover={(h) => setTip(h)}
      />
      {tip && <LinkTip href={tip.href} box={tip.box} senderAddr={from?.addr} />}
      {detail.attachments?.length > 0 && (
        <div class="attachments">
          {detail.attachments.map((a) => (
            <div
              key={a.index}
              class="attachment"
              role="button"
              tabIndex={0}
              title={T.open(a.name)}
              onClick={() => open(a)}
              onKeyDown={(e) => {
                if (e.key === "Enter" || e.key === " ") {
                  e.preventDefault();
                  open(a);
                }
              }}
            >
              <Icon name={a.mime?.startsWith("image/") ? "image" : "file"} size={22} />
              <span class="attachment-text">
                <span class="attachment-name">{a.name}</span>
                <span class="attachment-size">{formatSize(a.size)}</span>
              </span>
              <button
                type="button"
                class="icon-btn small"
                title={T.saveAs}
                onKeyDown={(e) => e.stopPropagation()}
                onClick={(e) => {
                  e.stopPropagation();
                  save(a);
                }}
              >
                <Icon name="download" size={16} />
              </button>
            </div>
          ))}
        </div>
      )}
    </article>
  );
}
