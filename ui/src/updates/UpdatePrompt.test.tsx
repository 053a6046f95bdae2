import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { act, byText, click, mount, press, type Mounted } from "../testing";
import { UpdatePrompt, type PromptOutcome } from "./UpdatePrompt";
import { downloadUpdate, fetchUpdate } from "./updater";

const b64 = (b: ArrayBuffer | Uint8Array) => btoa(String.fromCharCode(...(b instanceof Uint8Array ? b : new Uint8Array(b))));

// The few pieces of Node's HTTP server used here (no Node types in this project).
interface Res {
  setHeader(k: string, v: string): void;
  writeHead(code: number): Res;
  write(b: Uint8Array): void;
  end(b?: Uint8Array | string): void;
}
interface Server {
  listen(port: number, host: string, cb: () => void): void;
  address(): unknown;
  close(cb: () => void): void;
}
const NODE_HTTP = "node:http";
const { createServer } = (await import(/* @vite-ignore */ NODE_HTTP)) as {
  createServer(fn: (req: { url?: string }, res: Res) => void): Server;
};

// A local release feed: /feed, /pkg (signed) and /tampered.
let server: Server;
let base = "";
let key = "";
let signature = "";
const pkg = new Uint8Array(40000).map((_, i) => (i * 7) % 256);
beforeAll(async () => {
  const pair = await crypto.subtle.generateKey({ name: "ECDSA", namedCurve: "P-256" }, true, ["sign", "verify"]);
  key = b64(await crypto.subtle.exportKey("spki", pair.publicKey));
  signature = b64(await crypto.subtle.sign({ name: "ECDSA", hash: "SHA-256" }, pair.privateKey, pkg));
  server = createServer((req, res) => {
    if (req.url === "/feed") {
      res.setHeader("content-type", "application/json");
      return res.end(JSON.stringify({ version: "0.12.0", notes: "- Reader: faster\n- Fixes", url: `${base}/pkg`, signature }));
    }
    const body = req.url === "/pkg" ? pkg : req.url === "/tampered" ? pkg.map((b, i) => (i === 9 ? b ^ 1 : b)) : null;
    if (!body) return res.writeHead(404).end();
    res.setHeader("content-length", String(body.length));
    res.write(body.slice(0, 20000));
    setTimeout(() => res.end(body.slice(20000)), 30);
  });
  await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
  base = `http://127.0.0.1:${(server.address() as { port: number }).port}`;
});
afterAll(() => new Promise<void>((r) => server.close(() => r())));

let m: Mounted | null = null;
beforeAll(() => localStorage.setItem("varnel.os", "linux"));
afterEach(() => m?.unmount());

async function until(fn: () => boolean) {
  for (let i = 0; i < 200 && !fn(); i++) await act(() => new Promise((r) => setTimeout(r, 10)));
  expect(fn()).toBe(true);
}

describe("update prompt", () => {
  it("goes from offer to downloading to ready against a local feed; refuses a tampered package", async () => {
    const u = await fetchUpdate("0.11.0", `${base}/feed`);
    expect(u).not.toBeNull();
    const outcomes: PromptOutcome[] = [];
    const dl = (x: typeof u, p: Parameters<typeof downloadUpdate>[1]) => downloadUpdate(x!, p, key);
    m = mount(<UpdatePrompt update={u} current="0.11.0" onClose={(o) => outcomes.push(o)} download={dl} />);
    const text = () => m!.container.textContent ?? "";
    expect(text()).toContain("Varnel 0.12.0 is here");
    expect(text()).toContain("What's new · 2 changes");
    expect(m.container.querySelector(".update-notes strong")?.textContent).toBe("Reader: ");
    click(byText(m.container, "Update now", "button"));
    expect(text()).toContain("Installing Varnel 0.12.0");
    press(document.body, "Escape"); // closing while downloading does nothing
    expect(outcomes).toEqual([]);
    await until(() => text().includes("of 39 KB") || text().includes("downloaded and checked"));
    await until(() => { if (text().includes("didn't finish")) throw new Error(text()); return text().includes("downloaded and checked"); });
    expect(text()).toContain("can't install packages by itself on Linux");
    press(document.body, "Escape");
    expect(outcomes).toEqual(["later"]);
    m.unmount();

    m = mount(<UpdatePrompt update={{ ...u!, url: `${base}/tampered` }} current="0.11.0" onClose={(o) => outcomes.push(o)} download={dl} />);
    click(byText(m.container, "Update now", "button"));
    await until(() => text().includes("The update didn't finish"));
    expect(text()).toContain("signature doesn't match");
    click(byText(m.container, "Close", "button"));
    expect(outcomes).toEqual(["later", "failed"]);
  });

  it("offers a restart once installed elsewhere than Linux, and holds the prompt while it runs", async () => {
    localStorage.setItem("varnel.os", "windows");
    const outcomes: PromptOutcome[] = [];
    let restarts = 0;
    const u = { version: "0.12.0", notes: "", url: "http://127.0.0.1:9/x", signature: "" };
    m = mount(
      <UpdatePrompt
        update={u}
        current="0.11.0"
        onClose={(o) => outcomes.push(o)}
        download={async () => new Uint8Array(1)}
        restart={() => {
          restarts++;
          return new Promise(() => {});
        }}
      />,
    );
    const text = () => m!.container.textContent ?? "";
    click(byText(m.container, "Update now", "button"));
    await until(() => text().includes("Varnel 0.12.0 is installed"));
    expect(text()).toContain("Ready to restart");
    click(byText(m.container, "Restart now", "button"));
    await until(() => text().includes("Restarting…"));
    press(document.body, "Escape");
    expect([outcomes, restarts]).toEqual([[], 1]);
    localStorage.setItem("varnel.os", "linux");
  });

  it("fails without an update object", () => {
    m = mount(<UpdatePrompt update={null} current="0.11.0" onClose={() => {}} />);
    click(byText(m.container, "Update now", "button"));
    expect(m.container.textContent).toContain("No update is ready to install.");
  });
});
