// The fake MangaDex host (tests/support/fake_mangadex, built with the
// program) for end-to-end tests: HTTPS on 127.0.0.1 with its own test CA.
// `env` points `varnel --serve` at it; `requests()` lists what it was asked.
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { request } from "node:https";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { supportProgram } from "./harness.mjs";

const fakePath = () => supportProgram("fake_mangadex", "VARNEL_FAKE_MANGADEX");

// `scenario`: see tests/support/fake_mangadex.h.
export async function startFakeMangadex(scenario) {
  const dir = mkdtempSync(join(tmpdir(), "varnel-e2e-mangadex-"));
  writeFileSync(join(dir, "scenario.json"), JSON.stringify(scenario));
  const child = spawn(fakePath(), [join(dir, "scenario.json"), join(dir, "tls")], { stdio: ["pipe", "pipe", "inherit"] });
  const ready = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("fake_mangadex printed nothing")), 10000);
    createInterface({ input: child.stdout }).once("line", (line) => {
      clearTimeout(timer);
      resolve(JSON.parse(line));
    });
    child.once("exit", (code) => reject(new Error(`fake_mangadex exited with ${code}`)));
  });
  const ca = readFileSync(ready.ca);
  return {
    origin: ready.origin,
    env: {
      VARNEL_MANGADEX_API: ready.origin,
      VARNEL_MANGADEX_COVERS: `${ready.origin}/covers`,
      VARNEL_MANGADEX_COVER_PREFIX: `${ready.origin}/`,
      VARNEL_MANGADEX_CA_FILE: ready.ca,
    },
    // The request targets so far, in order.
    requests: () =>
      new Promise((resolve, reject) => {
        request(`${ready.origin}/__fake/requests`, { ca }, (res) => {
          let body = "";
          res.on("data", (d) => (body += d));
          res.on("end", () => resolve(JSON.parse(body).requests));
        })
          .on("error", reject)
          .end();
      }),
    async stop() {
      child.stdin.end();
      await new Promise((r) => (child.exitCode !== null ? r() : child.once("exit", r)));
      rmSync(dir, { recursive: true, force: true });
    },
  };
}
