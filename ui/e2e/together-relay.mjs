// Starts the stand-in Read Together relay (together_relay.py) on 127.0.0.1.
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

// From the address as text: Vitest's page environment has its own URL.
const here = () => join(dirname(fileURLToPath(import.meta.url)), "together_relay.py");

export async function startRelay(want = 0) {
  const script = here();
  const child = spawn("/usr/bin/python3", [script, "--port", String(want)], { stdio: ["ignore", "pipe", "inherit"] });
  const port = await new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).once("line", (l) => resolve(Number(l.split(" ")[1])));
    child.once("exit", (c) => reject(new Error(`relay exited with ${c}`)));
  });
  return {
    port,
    url: `ws://127.0.0.1:${port}/together`,
    control: (q) => fetch(`http://127.0.0.1:${port}/control?${q}`).then((r) => r.json()),
    stop: () => child.kill(),
  };
}
