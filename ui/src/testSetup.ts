// jsdom has no object URLs: tests get stand-ins, each blob its own name.
if (typeof URL.createObjectURL !== "function") {
  let made = 0;
  URL.createObjectURL = () => `blob:http://localhost:3000/test-${++made}`;
  URL.revokeObjectURL = () => {};
}
