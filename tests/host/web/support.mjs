// Shared pieces of the HTTP end-to-end tests: the real pelmora-host, the real pelmora-upssim
// on pseudo-terminals, each run bounded by a watchdog that ends every child it started.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

export const HOST = process.env.PELMORA_HOST;
export const SIM = process.env.PELMORA_UPSSIM;
export const WEB_MODULES = process.env.PELMORA_WEB_MODULES;
if (!HOST || !SIM) throw new Error('PELMORA_HOST and PELMORA_UPSSIM name the programs under test');

const children = new Set();

// Bounds a hang; it measures nothing.
export function watchdog(seconds) {
  const timer = setTimeout(() => {
    console.error(`watchdog: still running after ${seconds} s; ending the children`);
    for (const child of children) child.kill('SIGKILL');
    process.exit(1);
  }, seconds * 1000);
  timer.unref();
}

process.on('exit', () => {
  for (const child of children) if (child.exitCode === null) child.kill('SIGKILL');
});

export function scratchDir() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'pelmora-http-'));
  process.on('exit', () => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls `probe` until it returns something truthy; the deadline bounds a hang only.
export async function until(what, probe, seconds = 60) {
  const deadline = Date.now() + seconds * 1000;
  let last;
  while (Date.now() < deadline) {
    try {
      const value = await probe();
      if (value) return value;
    } catch (error) {
      last = error;
    }
    await sleep(100);
  }
  throw new Error(`gave up waiting for ${what}${last ? `: ${last.message}` : ''}`);
}

class Child {
  constructor(program, args) {
    this.out = '';
    this.err = '';
    this.process = spawn(program, args, { stdio: ['ignore', 'pipe', 'pipe'] });
    children.add(this.process);
    this.process.stdout.on('data', (chunk) => { this.out += chunk; });
    this.process.stderr.on('data', (chunk) => { this.err += chunk; });
    this.exited = new Promise((resolve) => this.process.on('exit', (code, signal) => {
      children.delete(this.process);
      resolve({ code, signal });
    }));
  }

  get pid() { return this.process.pid; }

  async stop(signal = 'SIGTERM') {
    if (this.process.exitCode === null && this.process.signalCode === null) this.process.kill(signal);
    return this.exited;
  }
}

// A simulator on a pseudo-terminal of its own; its path from the "PTY <path>" line.
export async function startSimulator(args = []) {
  const sim = new Child(SIM, args);
  sim.path = await until('the simulator\'s PTY line', () => {
    const match = /^PTY (\S+)\n/.exec(sim.out);
    if (!match && sim.process.exitCode !== null) throw new Error(`the simulator exited: ${sim.err}`);
    return match && match[1];
  }, 30);
  return sim;
}

// Points `link` at `target` in one step, as udev does for a /dev/serial/by-id name.
export function pointLink(link, target) {
  const fresh = `${link}.new`;
  fs.rmSync(fresh, { force: true });
  fs.symlinkSync(target, fresh);
  fs.renameSync(fresh, link);
}

// pelmora-host with --serve; `url` from its "serving" line.
export async function startHost(args) {
  const host = new Child(HOST, args);
  host.url = await until('the host\'s "serving" line', () => {
    const match = /pelmora-host: serving (\S+)\n/.exec(host.err);
    if (!match && host.process.exitCode !== null) throw new Error(`the host exited: ${host.err}`);
    return match && match[1];
  }, 30);
  host.documents = () => host.out.split('\n').filter((line) => line.length > 0);
  return host;
}

export async function getJson(url) {
  const response = await fetch(url);
  if (!response.ok) throw new Error(`${url}: ${response.status} ${await response.text()}`);
  return response.json();
}

export function writeImage(dir, name, image) {
  const file = path.join(dir, name);
  fs.writeFileSync(file, JSON.stringify(image));
  return file;
}
