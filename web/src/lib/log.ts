// The page's logger: the web view's console, every message prefixed so the core's log can tell them apart.
const PREFIX = '[Vessly] ';

export const log = {
  debug: (message: string, ...rest: unknown[]) => console.log(PREFIX + message, ...rest),
  info: (message: string, ...rest: unknown[]) => console.info(PREFIX + message, ...rest),
  warn: (message: string, ...rest: unknown[]) => console.warn(PREFIX + message, ...rest),
  error: (message: string, ...rest: unknown[]) => console.error(PREFIX + message, ...rest),
};
