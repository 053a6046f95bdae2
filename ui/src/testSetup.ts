// jsdom has no object URLs: tests get stand-ins, each blob its own name.
if (typeof URL.createObjectURL !== "function") {
  let made = 0;
  URL.createObjectURL = () => `blob:http://localhost:3000/test-${++made}`;
  URL.revokeObjectURL = () => {};
}

// Node 18 gives jsdom's window no Web Crypto; Node's own stands in.
if (!globalThis.crypto?.subtle) {
  const NODE_CRYPTO = "node:crypto";
  const { webcrypto } = (await import(/* @vite-ignore */ NODE_CRYPTO)) as { webcrypto: Crypto };
  Object.defineProperty(globalThis, "crypto", { value: webcrypto, configurable: true });
}

export {};
