// The Narrator plug-in card.
import { pluginSwitch, setPluginSwitch } from "../model/plugins";
import { useStore } from "../model/store";
import { narratorSupported } from "./api";

const FEATURES = [
  "Reads every bubble in page order, then turns the page",
  "Highlights the bubble being read; pick the voice and speed",
  "Single, double and book mode — resumes where you stopped",
  "Linux support",
];

export function useNarratorPlugin(): [boolean, (v: boolean) => void] {
  return [useStore(pluginSwitch("narrator")), (v: boolean) => setPluginSwitch("narrator", v)];
}

export function NarratorCard() {
  const [on, setOn] = useNarratorPlugin();
  const supported = narratorSupported();
  return (
    <section className="card narrator-card" aria-label="Narrator">
      <header>
        <h3>Narrator</h3>
        <span className="card-tagline">Reads your manga aloud</span>
      </header>
      <p>
        Varnel finds the speech bubbles on each page, reads them in order with a system voice, highlights the one being read and turns
        the page when it's done. Everything runs on your computer — no upload, no internet needed.
      </p>
      <ul>
        {FEATURES.map((f) => (
          <li key={f} data-ready="1">
            ✓ {f}
          </li>
        ))}
      </ul>
      {!supported ? (
        <p>Available on macOS and Windows for now.</p>
      ) : (
        <p>
          {on ? "Press Narrate in the reader's top bar, or N." : "The reader's Narrate button is hidden."}{" "}
          <button type="button" className="btn small" onClick={() => setOn(!on)}>
            {on ? "Turn off" : "Turn on"}
          </button>
        </p>
      )}
    </section>
  );
}
