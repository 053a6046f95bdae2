// Lint for the interface: typescript-eslint's recommended rules and the
// rules of hooks, over the sources, the checks and the end-to-end tests.
import tseslint from "typescript-eslint";
import reactHooks from "eslint-plugin-react-hooks";

export default tseslint.config(
  { ignores: ["dist/**", "node_modules/**", "placeholder/**", "public/**"] },
  ...tseslint.configs.recommended,
  {
    files: ["src/**/*.{ts,tsx}"],
    plugins: { "react-hooks": reactHooks },
    rules: {
      "react-hooks/rules-of-hooks": "error",
      "react-hooks/exhaustive-deps": "error",
      // The plug-in's other rules check code written for the React Compiler,
      // which this interface is not built with (it keeps "latest value" refs
      // and resets state from effects on purpose).
      "@typescript-eslint/no-unused-vars": ["error", { argsIgnorePattern: "^_", varsIgnorePattern: "^_" }],
    },
  },
);
