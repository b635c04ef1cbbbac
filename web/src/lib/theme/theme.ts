// Switches the design tokens between light and dark by the class "dark" on the root element.
export const DARK_QUERY = '(prefers-color-scheme: dark)';

/**
 * Applies `theme` to `root` and, for "system", follows the operating system's preference until the returned
 * function is called. Any value other than "dark" or "system" renders light.
 */
export function applyTheme(
  theme: string,
  root: HTMLElement = document.documentElement,
  matchMedia: ((query: string) => MediaQueryList) | undefined = globalThis.matchMedia?.bind(globalThis),
): () => void {
  if (theme !== 'system' || !matchMedia) {
    root.classList.toggle('dark', theme === 'dark');
    return () => {};
  }
  const query = matchMedia(DARK_QUERY);
  const apply = () => root.classList.toggle('dark', query.matches);
  apply();
  query.addEventListener('change', apply);
  return () => query.removeEventListener('change', apply);
}
