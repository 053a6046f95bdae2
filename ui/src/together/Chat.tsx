// The chat tab: the kept messages grouped by sender and page, and the composer.
import { useEffect, useRef, useState } from "react";
import { Emoji } from "../components/Emoji";
import { memberColor } from "./text";
import { Avatar } from "./Room";
import type { Room } from "./session";
import type { PanelProps } from "./panelTypes";

const REACTIONS = ["😂", "😮", "😭", "🔥"];

export function Chat({ t, room, page, muted, setMuted, openProfile }: PanelProps & { room: Room }) {
  const s = t.session;
  const host = t.isHost;
  const [draft, setDraft] = useState("");
  const list = useRef<HTMLOListElement | null>(null);
  const chat = t.state.chat;
  useEffect(() => {
    list.current?.lastElementChild?.scrollIntoView?.({ block: "end" });
  }, [chat.length, muted]);
  const canPost = s.canChat();
  return (
    <div className="together-chat">
      <div className="together-chat-head">
        {host && (
          <button type="button" title={room.chatOn ? "Turn the chat off for everyone" : "Turn the chat back on"} onClick={() => s.setChatOn(!room.chatOn)}>
            {room.chatOn ? "Turn off" : "Turn on"}
          </button>
        )}
        <button type="button" title={muted ? undefined : "Mute messages (just for you)"} onClick={() => setMuted(!muted)}>
          {muted ? "Show messages" : "Mute messages"}
        </button>
      </div>
      {muted ? (
        <p>
          Messages are muted for you.{" "}
          <button type="button" onClick={() => setMuted(false)}>
            Show messages
          </button>
        </p>
      ) : chat.length === 0 ? (
        <p>{room.chatOn ? "No messages yet. Say something about this page." : "The host turned the chat off."}</p>
      ) : (
        <ol ref={list} aria-label="Messages">
          {chat.map((m, i) => {
            if (m.system)
              return (
                <li key={m.id} className="together-notice">
                  {m.name} {m.text}
                </li>
              );
            const prev = chat[i - 1];
            const first = !prev || prev.system || prev.from !== m.from;
            const head = first || prev.page !== m.page;
            const member = room.members.find((x) => x.id === m.from);
            const me = m.from === room.you;
            return (
              <li key={m.id} className={first ? "together-msg first" : "together-msg"}>
                {first ? <Avatar m={{ id: m.from, name: m.name, avatar: member?.avatar }} size={22} /> : <span className="together-avatar-gap" />}
                <div>
                  {head && (
                    <span className="together-who" style={{ color: memberColor(m.from) }}>
                      {member?.user && openProfile ? (
                        <button type="button" className="together-link" onClick={() => openProfile(member.user!)}>
                          {me ? "You" : m.name}
                        </button>
                      ) : me ? (
                        "You"
                      ) : (
                        m.name
                      )}
                      {typeof m.page === "number" ? ` · p. ${m.page + 1}` : ""}
                    </span>
                  )}
                  <span className="together-text">{m.text}</span>
                </div>
              </li>
            );
          })}
        </ol>
      )}
      {!muted && canPost && (
        <form
          onSubmit={(e) => {
            e.preventDefault();
            s.say(draft);
            setDraft("");
          }}
        >
          <div className="together-reactions">
            {REACTIONS.map((r) => (
              <button key={r} type="button" aria-label={`Send ${r}`} onClick={() => s.say(r)}>
                <Emoji text={r} />
              </button>
            ))}
          </div>
          {t.state.chatSlow && <p>You're sending messages too fast. Wait a few seconds.</p>}
          <input aria-label="Chat message" placeholder={`Message · page ${page + 1}`} maxLength={500} value={draft} onChange={(e) => setDraft(e.target.value)} />
          <button type="submit" disabled={!draft.trim()}>
            Send
          </button>
        </form>
      )}
      {!muted && !canPost && room.chatOn && <p>The host turned off posting for you. You can still read along.</p>}
      {!muted && !room.chatOn && (host || chat.length > 0) && <p>{host ? "The chat is off for everyone. Turn it back on above." : "The host turned the chat off."}</p>}
    </div>
  );
}
