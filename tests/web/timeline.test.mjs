// The timeline in WebAssembly: its seeks, from keyframes and from a fresh machine, give the
// straight run's pictures and sound (host/web/timeline_check.cpp, run under Node).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';

const check = process.env.QVX_TIMELINE_CHECK;

test('seeks in WebAssembly equal a straight run', { skip: !check || !existsSync(check) }, () => {
  const run = spawnSync(process.execPath, [check], { encoding: 'utf8', timeout: 600_000 });
  assert.equal(run.status, 0, run.stdout + run.stderr);
  assert.match(run.stdout, /all same/);
});
