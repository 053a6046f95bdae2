// Fonts shipped with the interface: the default face in weights up to 900
// (latin and latin-ext) and the monospaced face.
import "@fontsource/zen-kaku-gothic-new/latin-400.css";
import "@fontsource/zen-kaku-gothic-new/latin-ext-400.css";
import "@fontsource/zen-kaku-gothic-new/latin-500.css";
import "@fontsource/zen-kaku-gothic-new/latin-ext-500.css";
import "@fontsource/zen-kaku-gothic-new/latin-700.css";
import "@fontsource/zen-kaku-gothic-new/latin-ext-700.css";
import "@fontsource/zen-kaku-gothic-new/latin-900.css";
import "@fontsource/zen-kaku-gothic-new/latin-ext-900.css";
import "@fontsource/jetbrains-mono/latin-400.css";
import "@fontsource/jetbrains-mono/latin-ext-400.css";
