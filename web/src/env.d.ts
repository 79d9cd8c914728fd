/// <reference types="vite/client" />

interface ImportMetaEnv {
  /** The product's web site address, set at build time; blank when the build names none. */
  readonly VITE_VA_SITE_URL?: string;
}
