// The fake Discord (tests/support/fake_discord, built with the program) for
// end-to-end tests: a Unix socket in a temporary folder that `env` hands to
// `varnel --serve` as its XDG_RUNTIME_DIR (and temporary folders), with an
// application id. `frames()` lists what it read, `activities()` the
// activities of its SET_ACTIVITY frames.
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { supportProgram } from "./harness.mjs";

const fakePath = () => supportProgram("fake_discord", "VARNEL_FAKE_DISCORD");

export async function startFakeDiscord() {
  const dir = mkdtempSync(join(tmpdir(), "varnel-e2e-discord-"));
  const child = spawn(fakePath(), [dir], { stdio: ["pipe", "pipe", "inherit"] });
  const frames = [];
  const lines = createInterface({ input: child.stdout });
  await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("fake_discord printed nothing")), 10000);
    lines.once("line", () => {
      clearTimeout(timer);
      resolve();
    });
    child.once("exit", (code) => reject(new Error(`fake_discord exited with ${code}`)));
  });
  lines.on("line", (line) => frames.push({ ...JSON.parse(line), at: Date.now() }));
  return {
    env: { XDG_RUNTIME_DIR: dir, TMPDIR: dir, TMP: dir, TEMP: dir, VARNEL_DISCORD_APP_ID: "1234567890123456789" },
    frames: () => frames,
    activities: () => frames.filter((f) => f.op === 1 && f.payload?.cmd === "SET_ACTIVITY").map((f) => ({ ...f.payload.args.activity, at: f.at, nonce: f.payload.nonce })),
    async stop() {
      child.stdin.end();
      await new Promise((r) => (child.exitCode !== null ? r() : child.once("exit", r)));
      rmSync(dir, { recursive: true, force: true });
    },
  };
}
