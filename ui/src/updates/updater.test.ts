import { describe, expect, it } from "vitest";
import { compareVersions, downloadUpdate, fetchUpdate, verifyPackage } from "./updater";

const b64 = (b: ArrayBuffer | Uint8Array) => btoa(String.fromCharCode(...(b instanceof Uint8Array ? b : new Uint8Array(b))));

async function signer() {
  const pair = await crypto.subtle.generateKey({ name: "ECDSA", namedCurve: "P-256" }, true, ["sign", "verify"]);
  const key = b64(await crypto.subtle.exportKey("spki", pair.publicKey));
  const sign = async (d: Uint8Array<ArrayBuffer>) => b64(await crypto.subtle.sign({ name: "ECDSA", hash: "SHA-256" }, pair.privateKey, d));
  return { key, sign };
}

function fakeFetch(routes: Record<string, Uint8Array<ArrayBuffer> | object>): typeof fetch {
  return (async (url: string) => {
    const body = routes[url];
    if (!body) return new Response("no", { status: 404 });
    if (body instanceof Uint8Array) return new Response(body, { headers: { "content-length": String(body.length) } });
    return new Response(JSON.stringify(body));
  }) as typeof fetch;
}

describe("updates", () => {
  it.each([
    ["0.11.0", "0.11.0", 0], ["0.11.0", "0.12.0", -1], ["1.0.10", "1.0.9", 1], ["v2.0", "1.9.9", 1], ["1.0", "1.0.0", 0],
  ])("compares %s and %s", (a, b, want) => expect(compareVersions(a, b)).toBe(want));

  it("offers only a newer version from the feed", async () => {
    const feed = { version: "0.12.0", notes: "- Faster", url: "http://127.0.0.1/p", signature: "x" };
    const f = fakeFetch({ "http://127.0.0.1/feed": feed });
    expect((await fetchUpdate("0.11.0", "http://127.0.0.1/feed", f))?.version).toBe("0.12.0");
    expect(await fetchUpdate("0.12.0", "http://127.0.0.1/feed", f)).toBeNull();
    await expect(fetchUpdate("0.11.0", "http://127.0.0.1/none", f)).rejects.toThrow(/404/);
  });

  it("downloads with progress and refuses a tampered package or a missing key", async () => {
    const { key, sign } = await signer();
    const pkg = new Uint8Array(5000).map((_, i) => i % 251);
    const signature = await sign(pkg);
    const tampered = pkg.slice();
    tampered[100] ^= 1;
    const f = fakeFetch({ "http://127.0.0.1/good": pkg, "http://127.0.0.1/bad": tampered });
    const seen: number[] = [];
    const got = await downloadUpdate({ version: "1", notes: "", url: "http://127.0.0.1/good", signature }, (p) => seen.push(p.downloaded), key, f);
    expect(got).toEqual(pkg);
    expect(seen[0]).toBe(0);
    expect(seen.at(-1)).toBe(5000);
    await expect(downloadUpdate({ version: "1", notes: "", url: "http://127.0.0.1/bad", signature }, () => {}, key, f)).rejects.toThrow(/signature/);
    await expect(downloadUpdate({ version: "1", notes: "", url: "http://127.0.0.1/good", signature }, () => {}, null, f)).rejects.toThrow(/key/);
    expect(await verifyPackage(pkg, "not base64!", key)).toBe(false);
  });
});
