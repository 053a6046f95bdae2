// Starts the stand-in Read Together relay (together_relay.py) on 127.0.0.1.
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

// Under Vitest's page environment the module's address is not a file one.
const here = () =>
  import.meta.url.startsWith("file:") ? fileURLToPath(new URL("./together_relay.py", import.meta.url)) : join(process.cwd(), "e2e", "together_relay.py");

export async function startRelay() {
  const script = here();
  const child = spawn("/usr/bin/python3", [script], { stdio: ["ignore", "pipe", "inherit"] });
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
