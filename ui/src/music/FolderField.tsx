// Adding a music folder: the system's picker in the desktop window, a typed
// full path in a browser, and the failure said when the picker can't open.
import { useState } from "react";
import { hostKind } from "../platform";
import { musicPlayer } from "./player";
import { musicFolderProblem } from "./links";

export function MusicFolderButton({ label, className }: { label: string; className: string }) {
  const [error, setError] = useState("");
  const [typed, setTyped] = useState("");
  if (hostKind !== "desktop")
    return (
      <form
        className="mp-folder-form"
        onSubmit={(e) => {
          e.preventDefault();
          const problem = musicFolderProblem(typed);
          if (problem) return setError(problem);
          setError("");
          setTyped("");
          void musicPlayer().addFolderPaths([typed.trim()]);
        }}
      >
        <label className="add-field">
          <span>Music folder path</span>
          <input
            value={typed}
            placeholder="/home/you/Music"
            aria-invalid={error ? true : undefined}
            onChange={(e) => {
              setTyped(e.target.value);
              setError("");
            }}
          />
        </label>
        <button type="submit" className={className} disabled={!typed.trim()}>
          Add folder
        </button>
        {error && (
          <p className="add-error" role="alert">
            {error}
          </p>
        )}
      </form>
    );
  return (
    <>
      <button type="button" className={className} onClick={() => void musicPlayer().addFolders().then(setError)}>
        {label}
      </button>
      {error && (
        <p className="add-error" role="alert">
          {error}
        </p>
      )}
    </>
  );
}
