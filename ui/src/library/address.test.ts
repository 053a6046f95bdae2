import { describe, expect, it } from "vitest";
import { parseAddress, unreachableText, type Protocol } from "./address";

describe("network addresses", () => {
  it.each<[Protocol, string, unknown]>([
    ["auto", "\\\\DESKTOP\\Manga", [{ protocol: "smb", port: 445, url: "smb://DESKTOP/Manga" }]],
    ["auto", "nas.local/manga", [
      { protocol: "smb", port: 445, url: "smb://nas.local/manga" },
      { protocol: "webdav", port: 443, url: "https://nas.local/" },
    ]],
    ["auto", "nas.local", [{ protocol: "webdav", port: 443, url: "https://nas.local/" }]],
    ["auto", "https://dav.example.com:8443/manga/", [{ protocol: "webdav", port: 8443, url: "https://dav.example.com:8443/manga/" }]],
    ["auto", "HTTP://box/", [{ protocol: "webdav", port: 80, url: "http://box/" }]],
    ["webdav", "box/a/b", [{ protocol: "webdav", port: 443, url: "https://box/a/b/" }]],
    ["smb", "nas:1445/share", [{ protocol: "smb", port: 1445, url: "smb://nas:1445/share" }]],
  ])("%s %s", (protocol, text, options) => {
    const r = parseAddress(protocol, text);
    expect("error" in r ? r.error : r.options).toEqual(options);
  });

  it.each<[Protocol, string, string]>([
    ["auto", "  ", "Enter the server's address."],
    ["auto", "ftp://nas/x", "Use an smb://, https:// or http:// address."],
    ["auto", "nas:0/x", "That port number isn't valid."],
    ["auto", "nas:70000/x", "That port number isn't valid."],
    ["auto", "na s/x", "That doesn't look like a server name."],
    ["smb", "nas.local", "Add the share name after the server name, for example nas.local/manga."],
    ["auto", "smb://nas", "Add the share name after the server name, for example nas.local/manga."],
  ])("%s %j is refused", (protocol, text, error) => {
    expect(parseAddress(protocol, text)).toEqual({ error });
  });

  it("takes the user from the address", () => {
    expect(parseAddress("auto", "smb://me%40home@nas/x")).toMatchObject({ host: "nas", label: "nas", user: "me@home" });
  });

  it("names every connection tried when none is reachable", () => {
    const r = parseAddress("auto", "nas/x");
    if ("error" in r) throw r.error;
    expect(unreachableText("nas", r.options)).toBe(
      "Couldn't reach nas over SMB (port 445) or WebDAV (port 443). Check the address, that the server has it turned on, and that your network doesn't block it.",
    );
  });
});
