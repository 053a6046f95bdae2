// The six-step welcome tour shown on first start.
import { useEffect, useState } from "react";
import { library } from "../library";
import { onboardingDone } from "../model/keys";
import { useShell } from "../model/context";
import { libraryList, useLibraryList } from "../model/library";
import type { ViewId } from "../model/views";
import "./tour.css";

// The sign-in module installs its opener here.
export const tourHooks: { signIn: (() => void) | null } = { signIn: null };

interface Step {
  title: string;
  body: string;
  action?: "folder" | "signin";
  view?: ViewId;
}

export const TOUR_STEPS: Step[] = [
  {
    title: "Choose your manga folder",
    body: "Select the folder that contains your series. Varnel scans it locally; your files never leave this device — and reading needs no account.",
    action: "folder",
  },
  {
    title: "Your library & reader",
    body: "Every series in your folder shows up here with its cover and progress. Open one to see its volumes, then read with single pages, double pages or a long strip.",
    view: "library",
  },
  {
    title: "Discover & download",
    body: "Browse new series, see what's popular and follow what you like. Chapters you download land in your library folder.",
    view: "discover",
  },
  {
    title: "Organize loose chapters",
    body: "Pack loose chapter folders into tidy volume files with the names you choose. Varnel shows the plan before it touches anything.",
    view: "organize",
  },
  {
    title: "Plugins & requests",
    body: "Add sources and tools through plugins, and ask for the series or features you're missing.",
    view: "plugins",
  },
  {
    title: "Link your account (optional)",
    body: "Sign in to sync reading progress and settings between your devices. Everything works without an account too.",
    action: "signin",
    view: "library",
  },
];

export function WelcomeTour() {
  const shell = useShell();
  const [open, setOpen] = useState(() => !onboardingDone.get());
  const [step, setStep] = useState(0);
  const entries = useLibraryList();
  const [hasRoot, setHasRoot] = useState(() => libraryList.roots().length > 0);

  useEffect(() => {
    if (!open) return;
    const check = () => setHasRoot(libraryList.roots().length > 0);
    check();
    const t = setInterval(check, 1000);
    return () => clearInterval(t);
  }, [open, entries]);

  // A folder was chosen on the first step: on to the library.
  useEffect(() => {
    if (open && step === 0 && hasRoot) go(1);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- `go` is a new function each render; the step moves on only when these change
  }, [open, step, hasRoot]);

  if (!open) return null;
  const s = TOUR_STEPS[step];
  const last = step === TOUR_STEPS.length - 1;
  function go(i: number) {
    setStep(i);
    const v = TOUR_STEPS[i].view;
    if (v === "library") shell.goLibrary();
    else if (v) shell.navigate(v);
  }
  const finish = () => {
    onboardingDone.set(true);
    setOpen(false);
  };
  return (
    <div className="tour" role="dialog" aria-label="Welcome tour">
      <div className="tour-head">
        WELCOME TO VARNEL DESKTOP · {step + 1}/{TOUR_STEPS.length}
      </div>
      <div className="tour-dots" aria-hidden="true">
        {TOUR_STEPS.map((_, i) => (
          <span key={i} className={i === step ? "on" : ""} />
        ))}
      </div>
      <h2>{s.title}</h2>
      <p>{s.body}</p>
      {step === 0 && !hasRoot && (
        <p className="tour-note">Choose a folder to continue the tour, or skip it and explore on your own. You can add a folder later from Library.</p>
      )}
      <div className="tour-actions">
        {!last && (
          <button type="button" className="btn" title="Close the tour and explore on your own" onClick={finish}>
            Skip tour
          </button>
        )}
        {s.action === "folder" && (
          <button
            type="button"
            className="btn"
            onClick={() => void library.chooseFolder().catch(() => {})}
          >
            Choose folder
          </button>
        )}
        {s.action === "signin" && (
          <button
            type="button"
            className="btn"
            onClick={() => {
              finish();
              if (tourHooks.signIn) tourHooks.signIn();
              else shell.goSettings("account");
            }}
          >
            Sign in
          </button>
        )}
        {(step > 0 || hasRoot) && (
          <button type="button" className="btn primary" onClick={() => (last ? finish() : go(step + 1))}>
            {last ? "Finish" : "Next"}
          </button>
        )}
      </div>
    </div>
  );
}
