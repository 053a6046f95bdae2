import { act } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { mount, type Mounted } from "../testing";
import { preloadScreen, Screen, screenLoaders } from "./screens";

const Stub = () => <p>the screen</p>;
let m: Mounted | null = null;

afterEach(() => {
  m?.unmount();
  m = null;
});

describe("screen code", () => {
  it("code loaded ahead shows the screen in the first render, loading it once", async () => {
    let loads = 0;
    screenLoaders.flows = async () => {
      loads++;
      return { default: Stub };
    };
    preloadScreen("flows");
    preloadScreen("flows");
    await act(async () => {});
    m = mount(<Screen side="a" view="flows" active />);
    expect(m.container.textContent).toBe("the screen");
    expect(m.container.querySelector(".spinner")).toBeNull();
    expect(loads).toBe(1);
  });

  it("code not loaded yet shows the spinner, then the screen; a failed load can be tried again", async () => {
    let fail = true;
    screenLoaders.pages = async () => {
      if (fail) throw new Error("offline");
      return { default: Stub };
    };
    preloadScreen("pages");
    await act(async () => {});
    fail = false;
    m = mount(<Screen side="a" view="pages" active />);
    expect(m.container.querySelector(".spinner")).not.toBeNull();
    await act(async () => await new Promise((r) => setTimeout(r, 400)));
    expect(m.container.textContent).toBe("the screen");
  });
});
