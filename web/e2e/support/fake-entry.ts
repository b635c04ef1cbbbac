// Bundled into one classic script and injected before the page's own scripts: it stands in for the shell.
import { FakeBackend, makeClip } from '../../src/lib/bridge/fake';

declare global {
  interface Window {
    __fake: FakeBackend;
    __makeClip: typeof makeClip;
  }
}

const fake = new FakeBackend();
fake.installInWindow(window);
window.__fake = fake;
window.__makeClip = makeClip;
