import { afterEach, describe, expect, it, vi } from "vitest";
import { accountToken as modelToken, whenAccountReady } from "../model/account";
import { onWindowEvent, WindowEvents } from "../model/windowEvents";
import { resetAuthServiceForTesting, type AuthService } from "./service";
import { accountStore, accountToken, resetAccountForTesting, signOut, startAccount } from "./state";

function fakeService(user: AuthService["user"], token: string): AuthService {
  return {
    user,
    session: { getToken: async () => token },
    load: async () => {},
    addListener: () => () => {},
    openSignIn() {},
    openSignUp() {},
    signOut: async () => {},
  };
}

afterEach(() => {
  delete window.Kestova;
  localStorage.clear();
  resetAccountForTesting();
  resetAuthServiceForTesting();
});

const until = (fn: () => boolean) => vi.waitFor(() => expect(fn()).toBe(true));

describe("account state", () => {
  it("moves an old local record out of local storage; the service's user shows, the desktop token is sent", async () => {
    localStorage.setItem("varnel.desktop.auth", JSON.stringify({ token: "desk-1", user: { id: "d", email: "d@x.test", name: "Desk" } }));
    window.Kestova = fakeService({ id: "s", firstName: "Svc", primaryEmailAddress: { emailAddress: "s@x.test" } }, "sess-1");
    let ready = false;
    whenAccountReady(() => (ready = true));
    await startAccount();
    expect(localStorage.getItem("varnel.desktop.auth")).toBeNull();
    expect(ready).toBe(true);
    expect(await modelToken()).toBe("desk-1");
    // No keyring in a plain page: the record lasts this run.
    expect(accountStore.get().thisRunOnly).toBe(true);
    await until(() => accountStore.get().ready);
    expect(accountStore.get().user).toEqual({ id: "s", email: "s@x.test", name: "Svc" });
    expect(await accountToken()).toBe("desk-1");
  });

  it("sign-out raises the event once, after the record is gone", async () => {
    localStorage.setItem("varnel.desktop.auth", JSON.stringify({ token: "desk-2", user: { id: "d", email: "", name: "Desk" } }));
    await startAccount();
    expect(accountStore.get().user?.id).toBe("d");
    const seen: string[] = [];
    const off = onWindowEvent(WindowEvents.signout, () => void accountToken().then((t) => seen.push(t)));
    await signOut();
    off();
    await until(() => seen.length === 1);
    expect(seen).toEqual([""]);
    expect(accountStore.get().user).toBeNull();
  });

  it("without a configured sign-in script the load fails and the desktop record still signs in", async () => {
    localStorage.setItem("varnel.desktop.auth", JSON.stringify({ token: "desk-3", user: { id: "d3", email: "", name: "" } }));
    await startAccount();
    await until(() => accountStore.get().error !== "");
    expect(accountStore.get()).toMatchObject({ ready: false, user: { id: "d3" } });
    expect(document.head.querySelector("script[data-publishable-key]")).toBeNull();
  });
});
