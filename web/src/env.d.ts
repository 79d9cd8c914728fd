/// <reference types="vite/client" />

interface ImportMetaEnv {
  /** The product's web site address, set at build time; blank when the build names none. */
  readonly VITE_VA_SITE_URL?: string;
}

declare module "virtual:va-notices" {
  /** The third-party notices of the pages, made at build time from the installed packages. */
  const notices: string;
  export default notices;
}
