// Helpers for the browser tests: a web shell program on a fresh home directory and a headless
// Chromium with a fresh profile, both removed afterwards.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const buildDir = process.env.TDR_BUILD_DIR || path.resolve(here, '..', 'build');
// The product, serving the real page; and the tests' program with the tests' small page and one
// test-only operation (TestStartTask) for driving events without an archiver.
export const productWeb = path.join(buildDir, 'tandro-zip-web');
export const testWeb = path.join(buildDir, 'tests', 'shell', 'tdr-web-testpage');

export function tempDir(prefix) {
  return mkdtempSync(path.join(tmpdir(), prefix));
}

// Starts a web shell program; resolves with {url, child, home} once it printed its address.
export function startShell(program, args = []) {
  if (!existsSync(program)) throw new Error(`${program} is not built (cmake --build build)`);
  const home = tempDir('tdr-e2e-home-');
  const child = spawn(program, args, {
    env: { ...process.env, HOME: home },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  return new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error('the web shell printed no address')), 20000);
    child.on('exit', (code) => reject(new Error(`the web shell ended (${code})`)));
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const nl = out.indexOf('\n');
      if (nl >= 0) {
        clearTimeout(timer);
        resolve({ url: out.slice(0, nl), child, home });
      }
    });
  });
}

export async function stopShell(shell) {
  if (!shell) return;
  if (shell.child.exitCode === null) {
    const ended = new Promise((r) => shell.child.once('exit', r));
    shell.child.kill('SIGTERM');
    await ended;
  }
  rmSync(shell.home, { recursive: true, force: true });
}

export async function launchBrowser() {
  const profile = tempDir('tdr-e2e-profile-');
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--no-first-run'],
  });
  return {
    context,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}
