// Once per browser run: bundle the stand-in shell into one script and serve the built page.
import { existsSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { dirname, join } from 'node:path';
import { build, type Rolldown } from 'vite';
import type { TestProject } from 'vitest/node';
import { serveDirectory } from './server';

const here = dirname(fileURLToPath(import.meta.url));
const webRoot = join(here, '..', '..');

declare module 'vitest' {
  export interface ProvidedContext {
    baseUrl: string;
    fakeScript: string;
  }
}

async function bundleFake(): Promise<string> {
  const result = await build({
    configFile: false,
    logLevel: 'silent',
    build: {
      write: false,
      minify: false,
      lib: { entry: join(here, 'fake-entry.ts'), formats: ['iife'], name: 'VesslyFakeShell' },
    },
  });
  const outputs = (Array.isArray(result) ? result : [result]) as Rolldown.RolldownOutput[];
  const chunk = outputs.flatMap((o) => o.output).find((o) => o.type === 'chunk');
  if (!chunk || chunk.type !== 'chunk') throw new Error('The stand-in shell did not bundle');
  return chunk.code;
}

export default async function setup(project: TestProject) {
  const dist = join(webRoot, 'dist');
  if (!existsSync(join(dist, 'index.html'))) throw new Error('Build the page first (npm run build)');
  const server = await serveDirectory(dist);
  project.provide('baseUrl', server.url);
  project.provide('fakeScript', await bundleFake());
  return () => server.close();
}
