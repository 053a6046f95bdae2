// The room view's small texts, kept apart from the components.
import type { Member, Room } from "./session";

// How long the room has been reading.
export function sinceText(ms: number): string {
  const m = Math.floor(ms / 60000);
  if (m < 1) return "less than a minute";
  if (m < 60) return `${m} min`;
  return `${Math.floor(m / 60)} h ${String(m % 60).padStart(2, "0")} min`;
}

export function haveText(have: Member["have"]): string {
  if (!have) return "";
  if (have.state === "ready") return "Has it";
  if (have.state === "downloading") return `Downloading ${Math.round((have.progress ?? 0) * 100)}%`;
  return "Doesn't have it";
}

// "All 3 readers have it." or "1 of 3 have it · Bo downloading 40%."
export function haveSummary(room: Room, target: { series: string; label: string }): string {
  const others = room.members.filter((m) => m.id !== room.host && m.have);
  const what = `${target.label || target.series}: `;
  if (!others.length) return "";
  const ready = others.filter((m) => m.have!.state === "ready");
  if (ready.length === others.length) return what + (others.length === 1 ? `${others[0].name} has it.` : `All ${others.length} readers have it.`);
  const rest = others
    .filter((m) => m.have!.state !== "ready")
    .map((m) => (m.have!.state === "downloading" ? ` · ${m.name} downloading ${Math.round((m.have!.progress ?? 0) * 100)}%` : ` · ${m.name} doesn't have it`))
    .join("");
  return `${what}${ready.length} of ${others.length} have it${rest}.`;
}

// The member's request for the host's copy, as the member reads it.
export function wantText(status: string, name: string, host: string): string {
  const who = name || host;
  switch (status) {
    case "asked":
      return `Asked ${host}. It comes over Varnel Share when you're on the same Wi-Fi.`;
    case "sending":
      return `${who} is sending it. Accept it when it arrives and you'll jump to their page.`;
    case "declined":
      return `${who} can't send it right now.`;
    case "unreachable":
      return `${who}'s Varnel couldn't find this computer. Be on the same Wi-Fi, with Varnel Share on.`;
    case "missing":
      return `${who} isn't reading a file they can send.`;
    default:
      return "Varnel Share couldn't start here. Turn it on in Share.";
  }
}
