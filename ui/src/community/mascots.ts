// The sixteen built-in profile pictures: simple 128×128 drawings on pastel.

export const MASCOTS = [
  { id: "cat", name: "Cat" },
  { id: "fox", name: "Fox" },
  { id: "panda", name: "Panda" },
  { id: "bunny", name: "Bunny" },
  { id: "frog", name: "Frog" },
  { id: "penguin", name: "Penguin" },
  { id: "bear", name: "Bear" },
  { id: "chick", name: "Chick" },
  { id: "axolotl", name: "Axolotl" },
  { id: "strawberry", name: "Strawberry" },
  { id: "peach", name: "Peach" },
  { id: "avocado", name: "Avocado" },
  { id: "watermelon", name: "Watermelon" },
  { id: "lemon", name: "Lemon" },
  { id: "onigiri", name: "Onigiri" },
  { id: "mushroom", name: "Mushroom" },
] as const;

export type MascotId = (typeof MASCOTS)[number]["id"];

// Any mascot but the one shown, each as likely.
export function surpriseMascot(current: string | null, random: () => number = Math.random): MascotId {
  const pool = MASCOTS.filter((m) => m.id !== current);
  return pool[Math.min(pool.length - 1, Math.floor(random() * pool.length))].id;
}

const eyes = (y = 66, dx = 14, fill = "#2b2b2b") =>
  `<circle cx="${64 - dx}" cy="${y}" r="4.5" fill="${fill}"/><circle cx="${64 + dx}" cy="${y}" r="4.5" fill="${fill}"/>`;
const smile = (y = 78) => `<path d="M56 ${y} q8 7 16 0" fill="none" stroke="#2b2b2b" stroke-width="3" stroke-linecap="round"/>`;
const cheeks = (y = 76) => `<circle cx="42" cy="${y}" r="5" fill="#ff9fb0" opacity=".7"/><circle cx="86" cy="${y}" r="5" fill="#ff9fb0" opacity=".7"/>`;
const animalFace = (body: string, extra = "") => `${body}${extra}${eyes()}${smile()}${cheeks()}`;

const DRAWINGS: Record<MascotId, [string, string]> = {
  cat: ["#ffe3c7", animalFace(`<path d="M34 50 L40 24 L58 42 Z M94 50 L88 24 L70 42 Z" fill="#f2a35e"/><circle cx="64" cy="70" r="34" fill="#f2a35e"/>`)],
  fox: ["#ffe6d6", animalFace(`<path d="M30 46 L38 18 L60 40 Z M98 46 L90 18 L68 40 Z" fill="#e8743b"/><path d="M30 56 Q64 30 98 56 Q96 100 64 104 Q32 100 30 56 Z" fill="#e8743b"/><path d="M44 80 Q64 104 84 80 Q64 96 44 80 Z" fill="#fff5ec"/>`)],
  panda: ["#e3f4e6", `<circle cx="36" cy="40" r="12" fill="#2b2b2b"/><circle cx="92" cy="40" r="12" fill="#2b2b2b"/><circle cx="64" cy="70" r="34" fill="#fff"/><ellipse cx="50" cy="66" rx="8" ry="10" fill="#2b2b2b"/><ellipse cx="78" cy="66" rx="8" ry="10" fill="#2b2b2b"/>${eyes(66, 14, "#fff")}${smile()}`],
  bunny: ["#fbe4f0", animalFace(`<ellipse cx="48" cy="30" rx="9" ry="24" fill="#fff"/><ellipse cx="80" cy="30" rx="9" ry="24" fill="#fff"/><ellipse cx="48" cy="32" rx="4" ry="16" fill="#ffc2d6"/><ellipse cx="80" cy="32" rx="4" ry="16" fill="#ffc2d6"/><circle cx="64" cy="74" r="32" fill="#fff"/>`)],
  frog: ["#e2f6d9", animalFace(`<circle cx="44" cy="46" r="14" fill="#6cc24a"/><circle cx="84" cy="46" r="14" fill="#6cc24a"/><ellipse cx="64" cy="76" rx="38" ry="28" fill="#6cc24a"/>`, `<circle cx="44" cy="46" r="7" fill="#fff"/><circle cx="84" cy="46" r="7" fill="#fff"/>`)],
  penguin: ["#dff0fb", `<ellipse cx="64" cy="72" rx="36" ry="40" fill="#2f3a4a"/><ellipse cx="64" cy="80" rx="24" ry="28" fill="#fff"/>${eyes(64, 12)}<path d="M58 74 L70 74 L64 82 Z" fill="#f5a623"/>${cheeks(80)}`],
  bear: ["#f5e8da", animalFace(`<circle cx="38" cy="42" r="12" fill="#a0714f"/><circle cx="90" cy="42" r="12" fill="#a0714f"/><circle cx="64" cy="70" r="34" fill="#a0714f"/><ellipse cx="64" cy="82" rx="14" ry="10" fill="#e3c3a4"/>`)],
  chick: ["#fff7cf", `<circle cx="64" cy="70" r="34" fill="#ffd93b"/><path d="M60 34 q4 -12 8 0" fill="#ffd93b"/>${eyes(64, 12)}<path d="M57 74 L71 74 L64 82 Z" fill="#f5862a"/>${cheeks(78)}`],
  axolotl: ["#fde3ee", animalFace(`<path d="M26 56 l-10 -10 M26 66 l-14 0 M26 76 l-10 10 M102 56 l10 -10 M102 66 l14 0 M102 76 l10 10" stroke="#ff7fa8" stroke-width="6" stroke-linecap="round"/><ellipse cx="64" cy="70" rx="38" ry="30" fill="#ffb3cb"/>`)],
  strawberry: ["#ffe1e1", `<path d="M64 108 Q26 80 32 52 Q64 38 96 52 Q102 80 64 108 Z" fill="#ec3f4f"/><path d="M44 44 L52 30 L64 40 L76 30 L84 44 Q64 52 44 44 Z" fill="#4caf50"/>${eyes(68, 12)}${smile(80)}<g fill="#ffe08a"><circle cx="44" cy="60" r="2"/><circle cx="84" cy="60" r="2"/><circle cx="54" cy="92" r="2"/><circle cx="74" cy="92" r="2"/></g>`],
  peach: ["#ffeadb", `<circle cx="64" cy="72" r="34" fill="#ffae87"/><path d="M64 40 q-6 14 0 30" fill="none" stroke="#f08a66" stroke-width="3"/><ellipse cx="76" cy="34" rx="12" ry="6" fill="#5fb35a" transform="rotate(-25 76 34)"/>${eyes(72, 14)}${smile(84)}${cheeks(82)}`],
  avocado: ["#eef6dc", `<path d="M64 18 Q96 40 98 76 Q98 108 64 110 Q30 108 30 76 Q32 40 64 18 Z" fill="#4f7d2e"/><path d="M64 28 Q88 46 90 76 Q90 100 64 102 Q38 100 38 76 Q40 46 64 28 Z" fill="#d7ea8f"/><circle cx="64" cy="80" r="13" fill="#9b6a3c"/>${eyes(56, 12)}`],
  watermelon: ["#e4f7e4", `<path d="M16 50 A48 48 0 0 0 112 50 Z" fill="#4caf50"/><path d="M22 50 A42 42 0 0 0 106 50 Z" fill="#ff5a6a"/><g fill="#2b2b2b"><ellipse cx="44" cy="64" rx="2" ry="3"/><ellipse cx="84" cy="64" rx="2" ry="3"/><ellipse cx="64" cy="84" rx="2" ry="3"/></g>${eyes(58, 12)}${smile(68)}`],
  lemon: ["#fffbd6", `<ellipse cx="64" cy="68" rx="40" ry="32" fill="#ffe14d"/><path d="M22 68 l-8 0 M106 68 l8 0" stroke="#ffe14d" stroke-width="8" stroke-linecap="round"/>${eyes(64, 14)}${smile(76)}${cheeks(74)}`],
  onigiri: ["#e9f1f7", `<path d="M64 22 Q74 22 100 78 Q106 102 64 102 Q22 102 28 78 Q54 22 64 22 Z" fill="#fff" stroke="#d8dee4" stroke-width="2"/><rect x="44" y="78" width="40" height="24" rx="3" fill="#24372c"/>${eyes(60, 12)}${smile(68)}${cheeks(66)}`],
  mushroom: ["#f6e7e1", `<path d="M20 64 Q22 24 64 22 Q106 24 108 64 Z" fill="#e5484d"/><g fill="#fff"><circle cx="44" cy="44" r="7"/><circle cx="78" cy="36" r="6"/><circle cx="92" cy="54" r="5"/></g><rect x="42" y="62" width="44" height="40" rx="14" fill="#fff4e6"/>${eyes(80, 10)}${smile(90)}`],
};

export function mascotSvg(id: MascotId): string {
  const [bg, body] = DRAWINGS[id];
  return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 128 128" width="128" height="128"><rect width="128" height="128" fill="${bg}"/>${body}</svg>`;
}

export function mascotUrl(id: MascotId): string {
  return `data:image/svg+xml;charset=utf-8,${encodeURIComponent(mascotSvg(id))}`;
}
