// The official Gemini SDK against our AI-service double: if the SDK can
// upload, poll, generate and delete through it, the double speaks the real
// protocol, and the request shape our own client sends is the one the SDK
// sends.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { GoogleGenAI, createPartFromUri, MediaResolution } from '@google/genai';

const KEY = 'sdk-test-key';
let double;
let base;
let dir;

before(async () => {
  dir = mkdtempSync(join(tmpdir(), 'zelko-sdk-'));
  double = spawn(process.env.ZELKO_GEMINI_DOUBLE, ['--port', '0', '--api-key', KEY], { stdio: ['ignore', 'pipe', 'inherit'] });
  const port = await new Promise((resolve, reject) => {
    let text = '';
    double.stdout.on('data', (chunk) => {
      text += chunk;
      const m = text.match(/listening on (\d+)/);
      if (m) resolve(Number(m[1]));
    });
    double.on('exit', (code) => reject(new Error(`double ended with ${code}`)));
  });
  base = `http://127.0.0.1:${port}`;
});

after(() => {
  double?.kill('SIGKILL');
  rmSync(dir, { recursive: true, force: true });
});

async function control(path, body) {
  const res = await fetch(base + path, body ? { method: 'POST', body: JSON.stringify(body) } : {});
  return res.json();
}

test('upload, wait, generate and delete through the official SDK', async () => {
  await control('/_control/script', {
    processing_ms: 300,
    replies: [{ text: '{"highlights": []}', finishReason: 'STOP',
                usage: { promptTokenCount: 120000, candidatesTokenCount: 900, thoughtsTokenCount: 700, totalTokenCount: 121600 } }],
  });
  const ai = new GoogleGenAI({ apiKey: KEY, httpOptions: { baseUrl: base } });
  const clip = join(dir, 'GX010001_proxy.mp4');
  writeFileSync(clip, Buffer.alloc(20000, 7));

  let file = await ai.files.upload({ file: clip, config: { mimeType: 'video/mp4', displayName: 'GX010001_proxy.mp4' } });
  assert.match(file.name, /^files\/[a-z0-9-]+$/);
  assert.equal(file.state, 'PROCESSING');
  assert.equal(file.sizeBytes, '20000');
  while (file.state === 'PROCESSING') {
    await new Promise((r) => setTimeout(r, 100));
    file = await ai.files.get({ name: file.name });
  }
  assert.equal(file.state, 'ACTIVE');

  const response = await ai.models.generateContent({
    model: 'gemini-2.5-flash',
    contents: [createPartFromUri(file.uri, file.mimeType), 'the prompt'],
    config: {
      temperature: 0.3,
      responseMimeType: 'application/json',
      maxOutputTokens: 16384,
      thinkingConfig: { thinkingBudget: 1024 },
      mediaResolution: MediaResolution.MEDIA_RESOLUTION_LOW,
    },
  });
  assert.equal(response.text, '{"highlights": []}');
  assert.equal(response.candidates[0].finishReason, 'STOP');
  assert.equal(response.usageMetadata.totalTokenCount, 121600);

  await ai.files.delete({ name: file.name });
  await assert.rejects(ai.files.get({ name: file.name }), /404|NOT_FOUND|not exist/);

  // What the SDK sent is what our own client sends (checked in the C++ tests).
  const { requests } = await control('/_control/requests');
  const generate = requests.find((r) => r.path.endsWith(':generateContent'));
  assert.equal(generate.path, '/v1beta/models/gemini-2.5-flash:generateContent');
  assert.equal(generate.headers['x-goog-api-key'], KEY);
  assert.deepEqual(generate.json.generationConfig, {
    temperature: 0.3, responseMimeType: 'application/json', maxOutputTokens: 16384,
    thinkingConfig: { thinkingBudget: 1024 }, mediaResolution: 'MEDIA_RESOLUTION_LOW',
  });
  assert.deepEqual(generate.json.contents, [{ role: 'user', parts: [
    { fileData: { fileUri: file.uri, mimeType: 'video/mp4' } }, { text: 'the prompt' }] }]);
  const start = requests.find((r) => r.headers['x-goog-upload-command'] === 'start');
  assert.equal(start.headers['x-goog-upload-protocol'], 'resumable');
});

test('a wrong key is refused the way the service refuses it', async () => {
  const ai = new GoogleGenAI({ apiKey: 'wrong', httpOptions: { baseUrl: base } });
  await assert.rejects(ai.files.get({ name: 'files/x' }), /API key not valid/);
});
