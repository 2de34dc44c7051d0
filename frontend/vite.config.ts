import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { defineConfig, type Plugin } from "vite";

const icon = (name: string): Buffer => readFileSync(fileURLToPath(new URL(`./src/icons/${name}`, import.meta.url)));

// The web app manifest, so the page can be added to a phone's home screen. The server serves only
// "/" and "/assets/...", so the manifest and its icons live in assets/; the manifest names its
// icons relative to itself and the page as "../".
function manifest(): Plugin {
  const refs: Record<string, string> = {};
  return {
    name: "zs-manifest",
    apply: "build",
    buildStart() {
      for (const size of [192, 512]) {
        refs[size] = this.emitFile({ type: "asset", name: `icon-${size}.png`, source: icon(`icon-${size}.png`) });
      }
    },
    generateBundle() {
      const src = (size: number): string => this.getFileName(refs[size]).replace(/^assets\//, "");
      const body = {
        name: "Zelvaro",
        short_name: "Zelvaro",
        description: "Frame rate and hardware of the gaming PC, live",
        start_url: "../",
        scope: "../",
        display: "standalone",
        orientation: "any",
        background_color: "#0f172a",
        theme_color: "#0f172a",
        icons: [192, 512].map((size) => ({ src: src(size), sizes: `${size}x${size}`, type: "image/png", purpose: "any maskable" })),
      };
      this.emitFile({ type: "asset", fileName: "assets/manifest.webmanifest", source: JSON.stringify(body, null, 2) });
    },
    transformIndexHtml() {
      return [{ tag: "link", attrs: { rel: "manifest", href: "./assets/manifest.webmanifest" }, injectTo: "head" }];
    },
  };
}

export default defineConfig({
  // Relative addresses: the page works at "/" of the server and under any other path.
  base: "./",
  plugins: [manifest()],
  build: {
    outDir: "dist",
    assetsDir: "assets",
    emptyOutDir: true,
    target: "es2020",
    modulePreload: { polyfill: false },
    reportCompressedSize: true,
  },
  server: {
    // `npm run dev` against a server on this machine: ZS_SERVER=http://127.0.0.1:8000
    proxy: process.env.ZS_SERVER
      ? { "/socket.io": { target: process.env.ZS_SERVER, ws: true }, "/api": process.env.ZS_SERVER }
      : undefined,
  },
});
