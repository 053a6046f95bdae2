// The plug-ins: eight cards and "Suggest a plugin", in columns by the page's
// own width. Each card's switch is one of the plug-in switches.
import { useState } from "react";
import { BellRing, BookOpenText, Gauge, Headphones, Languages, Mic, Users } from "lucide-react";
import { InfoTip } from "../components/InfoTip";
import { plural } from "../components/plural";
import { dueList, useVocab, VocabDialog } from "../learn";
import { musicPlayer, MusicFolderButton, setMusicPlugin, useMusicState } from "../music";
import type { ScreenProps } from "../model/context";
import { useShell } from "../model/context";
import { pluginSwitch, setPluginSwitch } from "../model/plugins";
import { useFollows } from "../catalog";
import { useAccount } from "../account";
import { SITE_ORDER, TrackingNote, trackingStore, useTracking } from "../tracking";
import { platform } from "../model/keys";
import { useStore } from "../model/store";
import { narratorSupported } from "../narrator";
import { hasBackend } from "../platform";
import { SuwayomiCard } from "../sources";
import { setTranslateFeature, translationSupported } from "../translate";
import { installPendingUpdate, pendingUpdateStore } from "../updates";
import { PluginCard, ready, soon, type CardProps } from "./Card";
import { currentVersion } from "./notes";
import "./plugins.css";

// Shown in a card whose feature this build does not have.
export const NOT_OFFERED = "Not in this version of Varnel yet.";

function Toggle({ on, set }: { on: boolean; set(v: boolean): void }) {
  return (
    <button type="button" className={`btn small ${on ? "danger" : "primary"}`} onClick={() => set(!on)}>
      {on ? "Turn off" : "Turn on"}
    </button>
  );
}

export default function PluginsScreen(_props: ScreenProps) {
  const shell = useShell();
  const pending = useStore(pendingUpdateStore);
  const notes = { pending, onInstall: installPendingUpdate };
  const narrator = useStore(pluginSwitch("narrator"));
  const translate = useStore(pluginSwitch("translate"));
  const learn = useStore(pluginSwitch("learn"));
  const musicOn = useStore(pluginSwitch("music"));
  const together = useStore(pluginSwitch("readtogether"));
  const signedIn = !!useAccount().user;
  const trelo = useStore(pluginSwitch("mangatrelo"));
  const following = useFollows().size;
  const tracking = useTracking();
  const trackingStoreNow = trackingStore();
  const trackedSites = SITE_ORDER.filter((s) => trackingStoreNow.isSignedIn(s));
  const translateOffered = translationSupported();
  const narratorOffered = narratorSupported();

  const cards: CardProps[] = [
    {
      id: "mangatrelo",
      name: "Manga Trelo",
      icon: <BellRing size={24} />,
      gradient: ["#ff7a59", "#ff3d7f"],
      about: "Watches the series you follow and the ones in your library for new chapters and volumes, and tells you when they're out.",
      pill: trelo ? "On" : "Off",
      tagline: trelo && following > 0 ? `Release tracker · following ${following}` : "Release tracker",
      features: [
        ...ready("New-chapter and new-volume alerts for series you follow", "Auto-follows every series already in your library"),
        ...soon("Pipe alerts to your own Telegram or Discord chat"),
      ],
      note: trelo ? "Watching your followed series for new chapters." : "Following and new-chapter alerts are paused.",
      children: <Toggle on={trelo} set={(v) => setPluginSwitch("mangatrelo", v)} />,
    },
    {
      id: "narrator",
      name: "Narrator",
      icon: <Mic size={24} />,
      gradient: ["#2bb673", "#1b8a9a"],
      about: "Finds the speech bubbles on each page, reads them in order with a voice on your computer, highlights the one being read and turns the page. Nothing is uploaded.",
      pill: narratorOffered && narrator ? "On" : "Off",
      tagline: "Reads your manga aloud",
      version: currentVersion("narrator"),
      features: [
        ...ready(
          "Reads every bubble in page order, then turns the page",
          "Highlights the bubble being read; pick the voice and speed",
          "Single, double and book mode — resumes where you stopped",
        ),
        // the narrator runs here on Linux, so nothing is promised for it
        ...(platform() === "linux" ? [] : soon("Linux support")),
      ],
      notes,
      note: !narratorOffered ? NOT_OFFERED : narrator ? "Press Narrate in the reader's top bar, or N." : "The reader's Narrate button is hidden.",
      children: narratorOffered && <Toggle on={narrator} set={(v) => setPluginSwitch("narrator", v)} />,
    },
    {
      id: "translate",
      name: "Translate",
      icon: <Languages size={24} />,
      gradient: ["#3d8bff", "#38c6d9"],
      about: "Recognises the text of each page and letters the translation inside its speech bubbles, with the system's translator, Varnel's offline one or your own language model.",
      pill: translateOffered && translate ? "On" : "Off",
      tagline: "Read your manga in your language",
      version: currentVersion("translate"),
      features: [
        ...ready(
          "Translated text inside every speech bubble",
          "Pick from 20+ languages in the reader",
          "Single, double and book mode — T flips back to the original",
        ),
        ...soon("Japanese and other source languages (raws)"),
      ],
      notes,
      note: !translateOffered ? NOT_OFFERED : translate ? "Press Translate in the reader's top bar, or T." : "The reader's Translate button is hidden.",
      children: translateOffered && <Toggle on={translate} set={setTranslateFeature} />,
    },
    learnCard(translateOffered, learn, notes),
    {
      id: "readtogether",
      name: "Read Together",
      icon: <Users size={24} />,
      gradient: ["#f5a623", "#f0683c"],
      about: "Rooms where friends read the same volume: the host turns the pages for everyone and the chat sits beside the page.",
      pill: together ? "On" : "Off",
      tagline: "Read a volume with friends",
      version: currentVersion("readtogether"),
      features: [
        ...ready(
          "Rooms of up to 8 readers, joined with a 6-letter code",
          "The host turns the pages for everyone — step away and come back any time",
          "Chat beside the page, each message tagged with its page",
          "Three ways to turn: manual, everyone ready, or timed",
          "Mark a reader away so the room doesn't wait for them",
          "Password-protect a room, remove readers, turn the chat off or close the room",
          "Up next: line up the next volumes or another series — everyone's reader opens it",
          "Rejoin after a disconnect, in the same seat — and see how long you've read together",
          "Draw on the page together — pen, highlighter, arrows, circles, boxes, stamps and a ping",
        ),
        ...soon("Invite friends from their profile"),
      ],
      notes,
      note: !together
        ? "The reader's Together button is hidden."
        : signedIn
          ? "Press Together in the reader's top bar to start a room or join one."
          : "Join a friend's room from the reader's Together button, no account needed. Starting a room needs you to sign in.",
      children: <Toggle on={together} set={(v) => setPluginSwitch("readtogether", v)} />,
    },
    musicCard(musicOn, notes),
    {
      id: "tracking",
      name: "Tracking",
      icon: <Gauge size={24} />,
      gradient: ["#4a5cff", "#22b8cf"],
      about: "Keeps your lists on the tracking sites up to date as you read, and brings your progress from them into Varnel.",
      pill: tracking.on && trackingStoreNow.activeSites().length > 0 ? "On" : "Off",
      tagline: trackedSites.length ? `Reading tracker · ${trackedSites.map((s) => trackingStoreNow.siteName(s)).join(", ")}` : "Reading tracker",
      fresh: "plugin-tracking",
      version: currentVersion("tracking"),
      features: ready(
        "6 tracking sites, one or all at once",
        "Sends chapters and volumes read as you read",
        "Matches your series on each site; check and fix every match in Manage",
        "Marks series Reading when you start and Completed when you finish",
        "Import your progress and statuses (and AniList's custom lists), with a preview",
        "Status, score and dates for each site from the series page",
      ),
      notes,
      note: "",
      children: <TrackingNote />,
    },
  ];

  return (
    <div className="screen plugins-screen">
      <div className="plugins-page">
        <div className="plugins-head">
          <h1>Plugins</h1>
          <InfoTip
            label="What plugins are"
            title="Plugins"
            below
            body="External apps and add-ons that plug into Varnel. Each one works on this computer; signing in only adds sync across your devices."
          />
        </div>
        <div className="plugins-grid">
          <SuwayomiCard />
          {cards.map((c) =>
            c.id === "learn" ? <LearnCard key={c.id} {...c} /> : c.id === "music" ? <MusicCard key={c.id} {...c} /> : <PluginCard key={c.id} {...c} />,
          )}
          <button type="button" className="plugin-suggest" onClick={() => shell.navigate("requests")}>
            <strong>Suggest a plugin</strong>
            <span>Missing an app or add-on you'd like Varnel to work with? Tell us in Requests.</span>
            <span className="plugin-suggest-link">Open Requests →</span>
          </button>
        </div>
      </div>
    </div>
  );

  function musicCard(on: boolean, n: CardProps["notes"]): CardProps {
    return {
      id: "music",
      name: "Music",
      icon: <Headphones size={24} />,
      gradient: ["#c04bff", "#ff5fa2"],
      about: "Plays the music on your computer (and YouTube links) while you read, from the top bar or a small floating player.",
      pill: hasBackend() && on ? "On" : "Off",
      tagline: "Your music while you read",
      fresh: "plugin-music",
      version: currentVersion("music"),
      features: [
        ...ready(
          "Your music folders, with titles, artists, albums and covers from the files",
          "A player in the top bar, or floating over the page — drag it, or shrink it to a disc",
          "Keeps going across the app and in the reader, and crossfades between songs",
          "Songs, albums, search, Up next, shuffle and repeat",
          "Media keys, and the song in your system's Now Playing",
          "Paste a YouTube video or playlist link and it plays in the same queue",
        ),
        ...soon("Listen together in Read Together", "Control Spotify and Apple Music from Varnel"),
      ],
      notes: n,
      note: hasBackend() ? "" : "Available in the desktop app.",
    };
  }
}

function learnCard(offered: boolean, on: boolean, notes: CardProps["notes"]): CardProps {
  return {
    id: "learn",
    name: "Learn",
    icon: <BookOpenText size={24} />,
    gradient: ["#12b886", "#82c91e"],
    about: "Look words and phrases up right on the page, keep them with the bubble they came from, and review them as flash cards.",
    pill: offered && on ? "On" : "Off",
    tagline: "Learn languages with your manga",
    fresh: "plugin-learn",
    version: currentVersion("learn"),
    features: [
      ...ready(
        "Contextual translation and definition of any word or phrase",
        "Personal vocabulary with the original bubble and chapter",
        "Pronunciation with your system voices, plus more examples",
        "Flashcards with spaced repetition",
        "Reads the whole volume ahead — and can translate it in the background",
      ),
      ...soon("Book mode, jump back to the page, export to Anki"),
    ],
    notes,
    note: !offered ? NOT_OFFERED : on ? "" : "The reader's Learn button is hidden.",
    children: offered && !on && <Toggle on={on} set={(v) => setPluginSwitch("learn", v)} />,
  };
}

// Learn's note and buttons follow the saved words.
function LearnCard(p: CardProps) {
  const { list } = useVocab();
  const [vocab, setVocab] = useState(false);
  const on = p.pill === "On";
  if (!on) return <PluginCard {...p} />;
  const w = list.length;
  const r = dueList(list, Date.now()).length;
  const note =
    w > 0 ? `${w} ${plural(w, "word")} saved${r > 0 ? ` · ${r} to review` : ""}. Press Learn in the reader, or L.` : "Press Learn in the reader's top bar, or L.";
  return (
    <>
      <PluginCard {...p} note={note}>
        <button type="button" className={`btn small${r > 0 ? " primary" : ""}`} onClick={() => setVocab(true)}>
          {r > 0 ? `Review ${r}` : "Vocabulary"}
        </button>
        <Toggle on={on} set={(v) => setPluginSwitch("learn", v)} />
      </PluginCard>
      {vocab && <VocabDialog onClose={() => setVocab(false)} />}
    </>
  );
}

// Music's note, folders and buttons follow the library.
function MusicCard(p: CardProps) {
  const s = useMusicState();
  const on = p.pill === "On";
  if (!hasBackend()) return <PluginCard {...p} />;
  if (!on) return <PluginCard {...p} note="The music player is hidden." children={<Toggle on={false} set={setMusicPlugin} />} />;
  const player = musicPlayer();
  const off = <Toggle on set={setMusicPlugin} />;
  if (!s.folders.length)
    return (
      <PluginCard {...p} note="Choose the folder your music is in — here, or from Music in the top bar. Varnel plays it from there; nothing is copied.">
        <MusicFolderButton label="Choose a music folder" className="btn small primary" />
        {off}
      </PluginCard>
    );
  const note = (
    <>
      <p>
        {s.scanning && !s.tracks.length
          ? "Scanning your music…"
          : `${s.tracks.length} ${plural(s.tracks.length, "song")} in ${s.folders.length} ${plural(s.folders.length, "folder")}. The player sits in the top bar.`}
      </p>
      <ul className="plugin-folders">
        {s.folders.map((f) => (
          <li key={f}>
            <span className="plugin-folder-path" title={f}>
              <bdi>{f}</bdi>
            </span>
            <button type="button" className="btn small" title="Remove this folder" aria-label={`Stop playing music from ${f}`} onClick={() => void player.removeFolder(f)}>
              Remove
            </button>
          </li>
        ))}
      </ul>
    </>
  );
  return (
    <PluginCard {...p} note={note}>
      <MusicFolderButton label="Add a folder" className="btn small" />
      {off}
    </PluginCard>
  );
}
