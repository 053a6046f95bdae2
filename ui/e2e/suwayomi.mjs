// The fake Suwayomi server (tests/support/fake_suwayomi, built with the
// program) for end-to-end tests: plain HTTP on 127.0.0.1. `origin` is the
// `baseUrl` to hand the commands; `requests()` lists what it was asked.
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { get } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { supportProgram } from "./harness.mjs";

const fakePath = () => supportProgram("fake_suwayomi", "VARNEL_FAKE_SUWAYOMI");

// `scenario`: see tests/support/fake_suwayomi.h.
export async function startFakeSuwayomi(scenario) {
  const dir = mkdtempSync(join(tmpdir(), "varnel-e2e-suwayomi-"));
  writeFileSync(join(dir, "scenario.json"), JSON.stringify(scenario));
  const child = spawn(fakePath(), [join(dir, "scenario.json")], { stdio: ["pipe", "pipe", "inherit"] });
  const ready = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("fake_suwayomi printed nothing")), 10000);
    createInterface({ input: child.stdout }).once("line", (line) => {
      clearTimeout(timer);
      resolve(JSON.parse(line));
    });
    child.once("exit", (code) => reject(new Error(`fake_suwayomi exited with ${code}`)));
  });
  return {
    origin: ready.origin,
    port: ready.port,
    // [{method, target, authorization, body}] so far, in order.
    requests: () =>
      new Promise((resolve, reject) => {
        get(`${ready.origin}/__fake/requests`, (res) => {
          let body = "";
          res.on("data", (d) => (body += d));
          res.on("end", () => resolve(JSON.parse(body).requests));
        }).on("error", reject);
      }),
    async stop() {
      child.stdin.end();
      await new Promise((r) => (child.exitCode !== null ? r() : child.once("exit", r)));
      rmSync(dir, { recursive: true, force: true });
    },
  };
}
