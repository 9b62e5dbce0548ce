// End-to-end test of vorlyn-smtpd's admin page in headless Chromium: starts the server with the
// real plug-in on free loopback ports in a temporary folder, opens the page with its token,
// checks that the page's credential stays in the tab (sessionStorage, sent as a header; no
// cookie that the browser would hand to other ports of the host), and drives the plug-in's
// configuration dialog through the page as an administrator would, checking the running
// server (its handler registrations, its files) after each step. Saves screenshots of the
// dialog and the page into the output folder.
//
// Run by admin_browser_test.sh:
//   node admin_browser_test.mjs --modules DIR --server PATH --libdir DIR --output DIR
// Exit status: 0 passed, 1 failed, 77 skipped (Chromium cannot start).
import {spawn} from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import {createRequire} from 'node:module';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import {parseArgs} from 'node:util';

const {values: options} = parseArgs({
  options: {
    modules: {type: 'string'},
    server: {type: 'string'},
    libdir: {type: 'string'},
    output: {type: 'string'},
  },
});
for (const name of ['modules', 'server', 'libdir', 'output']) {
  if (!options[name]) {
    console.error(`admin_browser_test: --${name} is required`);
    process.exit(1);
  }
}
const require = createRequire(path.join(path.resolve(options.modules), 'index.js'));
const {chromium} = require('playwright-core');

const CHROMIUM = '/usr/bin/chromium';
const STEP_TIMEOUT = 10000;

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

function check(condition, what) {
  if (!condition) throw new Error('check failed: ' + what);
  console.log('ok - ' + what);
}

async function until(fn, what, timeout = STEP_TIMEOUT) {
  const deadline = Date.now() + timeout;
  let last;
  while (Date.now() < deadline) {
    try {
      last = await fn();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    await sleep(25);
  }
  throw new Error(`timed out waiting for ${what} (last: ${last})`);
}

// vorlyn-smtpd in a fresh folder; every port is taken free and read back from the ports files.
class Server {
  // dir: the folder of a server that stopped (a restart, with the files as it left them);
  // else a fresh one, with an hour of plot history from a run before.
  constructor(dir = null) {
    if (dir !== null) {
      this.dir = dir;
      for (const f of ['admin.ports', 'smtpd.ports']) fs.rmSync(path.join(dir, f), {force: true});
      this.spawn();
      return;
    }
    this.dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vorlyn-admin-'));
    for (const lib of ['vorlyn.so', 'quorrel.so']) {
      fs.copyFileSync(path.join(options.libdir, lib), path.join(this.dir, lib));
    }
    this.write('smtpd.ini', [
      '[Server]', 'Listen=127.0.0.1:0', 'AdminListen=127.0.0.1:0', 'HostName=mail.demo.example',
      'CommandTimeout=10', 'DataTimeout=10', 'ShutdownTimeout=2', 'LogToStderr=0',
      'StatsInterval=1', '',
    ].join('\n'));
    this.write('MERCURY.INI', '[MERCURY]\nLogLevel: 20\n\n[DOMAINS]\ndemo.example: demo.example\n');
    this.write('users', 'postmaster@demo.example:!\n');
    this.write('daemon.ini', '[Daemons]\r\nVorlyn=vorlyn.so;1000010\r\n');
    this.write('smtpspam.sig', 'Sale\r\n');
    seedHistory(this.dir);
    this.spawn();
  }
  spawn() {
    this.output = fs.openSync(path.join(this.dir, 'stderr.txt'), 'w');
    this.process = spawn(options.server, ['--workdir', this.dir],
                         {stdio: ['ignore', this.output, this.output]});
    this.exited = new Promise((resolve) => this.process.on('exit', (code) => resolve(code)));
  }
  async started() {
    await Promise.race([
      this.ports(),
      this.exited.then((code) => { throw new Error('the server ended early: ' + code); }),
    ]);
  }
  write(name, text) { fs.writeFileSync(path.join(this.dir, name), text); }
  read(name) { return fs.readFileSync(path.join(this.dir, name), 'latin1'); }
  async ports() {
    const port = (name) => {
      const text = this.read(name).trim();
      return text ? Number(text.split('\n')[0].split(':').pop()) : 0;
    };
    await until(() => fs.existsSync(path.join(this.dir, 'admin.ports')) &&
                      fs.existsSync(path.join(this.dir, 'smtpd.ports')),
                'the ports files');
    this.smtpPort = port('smtpd.ports');
    this.adminPort = port('admin.ports');
    this.base = `http://127.0.0.1:${this.adminPort}`;
  }
  async stop() {
    if (this.process.exitCode === null) this.process.kill('SIGTERM');
    const code = await Promise.race([this.exited, sleep(15000).then(() => 'timeout')]);
    if (this.output !== null) fs.closeSync(this.output);
    this.output = null;
    return code;
  }
}

// The last hour as a history file of a run before: 5 connections and 1 refusal a minute.
function seedHistory(dir) {
  const now = Math.floor(Date.now() / 60000);
  const series = ['connections', 'terminated', 'blacklistings', 'refused_blacklisted',
                  'refused_limits', 'refused_recipients', 'refused_messages', 'refused_plugin',
                  'dropped'];
  let text = 'vorlyn-history 1\nseries ' + series.join(' ') + '\n';
  for (let m = now - 59; m < now; ++m) text += `m ${m} 5 0 0 1 0 0 0 0 0\n`;
  fs.writeFileSync(path.join(dir, 'admin.history'), text);
}

// The connections of the last hour, as /api/history tells them.
async function hourConnections(server, token) {
  const r = await fetch(server.base + '/api/history?range=1h',
                        {headers: {Authorization: 'Bearer ' + token}});
  const h = await r.json();
  return h.values.reduce((sum, v) => sum + v[0], 0);
}

// The plot as drawn: its range, and the connections line's points above the zero line.
async function plotState(page) {
  return page.evaluate(() => {
    const svg = document.getElementById('history-svg');
    if (!svg) return null;
    const line = svg.querySelector('polyline[data-series="connections"]');
    const ys = line.getAttribute('points').split(' ').map((p) => Number(p.split(',')[1]));
    const xs = line.getAttribute('points').split(' ').map((p) => Number(p.split(',')[0]));
    const frame = svg.querySelector('rect[stroke="#888"]');
    const zero = Number(frame.getAttribute('y')) + Number(frame.getAttribute('height'));
    return {range: svg.dataset.range, steps: Number(svg.dataset.steps), points: ys.length,
            above: ys.filter((y) => y < zero).length, firstX: xs[0], lastX: xs[xs.length - 1],
            width: Number(svg.getAttribute('width')),
            areas: svg.querySelectorAll('path.area').length};
  });
}

// A short SMTP session, so the statistics have something to show.
function smtpSession(port) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(port, '127.0.0.1');
    let text = '';
    let step = 0;
    socket.setTimeout(10000, () => reject(new Error('SMTP session timed out')));
    socket.on('error', reject);
    socket.on('data', (data) => {
      text += data.toString('latin1');
      if (step === 0 && /^220 .*\r\n/m.test(text)) {
        step = 1;
        socket.write('EHLO client.example\r\n');
      } else if (step === 1 && /^250 .*\r\n/m.test(text)) {
        step = 2;
        socket.write('QUIT\r\n');
      }
    });
    socket.on('close', () => resolve(text));
  });
}

// Servers started after the first, stopped at the end whatever happened.
const running = [];

// A scripted SMTP session from a loopback source address: each step sends its command once
// the reply to the one before has come. Resolves with the replies' first lines.
function smtpScript(port, source, commands) {
  return new Promise((resolve, reject) => {
    const socket = net.connect({port, host: '127.0.0.1', localAddress: source});
    let buffer = '';
    const replies = [];
    let next = 0;
    socket.setTimeout(10000, () => reject(new Error('SMTP session timed out')));
    // A server that closes after its last reply may reset the connection: what came counts.
    socket.on('error', (e) => (replies.length ? resolve(replies) : reject(e)));
    socket.on('data', (data) => {
      buffer += data.toString('latin1');
      let end;
      while ((end = buffer.indexOf('\r\n')) >= 0) {
        const line = buffer.slice(0, end);
        buffer = buffer.slice(end + 2);
        if (/^\d{3}-/.test(line)) continue;  // more lines of the reply follow
        replies.push(line);
        if (next < commands.length) socket.write(commands[next++] + '\r\n');
      }
    });
    socket.on('close', () => resolve(replies));
  });
}

// Decisions and blacklists: a mix of sessions, then the page lists and finds each refusal,
// removes a blacklisted client, and shows the decisions again after a restart. The server
// runs without the tracker here, so that verdict -3 lists clients on its own blacklist.
async function decisions(server, context) {
  const page = context.pages()[0];
  // Away from the page first: its long poll would see the server stop.
  await page.goto('about:blank');
  await server.stop();
  fs.rmSync(path.join(server.dir, 'quorrel.so'));
  server.write('daemon.ini', '[Daemons]\r\nVorlyn=vorlyn.so;1110010\r\n');
  server.write('MERCURY.INI', '[MERCURY]\nLogLevel: 20\n\n[DOMAINS]\n' +
               'demo.example: demo.example\nown: [11.22.33.44]\n');
  let current = new Server(server.dir);
  running.push(current);
  await current.started();
  const port = current.smtpPort;
  const clean = await smtpScript(port, '127.0.0.11', [
    'EHLO clean.example', 'MAIL FROM:<alice@example.org>', 'RCPT TO:<postmaster@demo.example>',
    'DATA', 'Subject: hello\r\n\r\nHello.\r\n.', 'QUIT']);
  check(clean[5].startsWith('250 '), 'a clean session delivers its message');
  const unknown = await smtpScript(port, '127.0.0.12', [
    'EHLO unknown.example', 'MAIL FROM:<bob@example.org>', 'RCPT TO:<nobody@demo.example>',
    'QUIT']);
  check(unknown[3].startsWith('550 '), 'an unknown recipient is refused');
  const forged = await smtpScript(port, '127.0.0.13', ['EHLO [11.22.33.44]']);
  check(forged[1] === '551 Rejected due to fraudulent greeting',
        'a forged greeting is refused (and the client blacklisted)');
  const listed = await smtpScript(port, '127.0.0.13', ['QUIT']);
  check(listed[0].startsWith('421 '), 'the listed client is turned away');

  await page.goto(`${current.base}/?token=${current.read('admin-token').trim()}`);
  await page.waitForSelector('#decisions tbody tr', {timeout: STEP_TIMEOUT});
  const rows = async () => page.$$eval('#decisions tbody tr', (trs) => trs.map((tr) => ({
    ref: tr.dataset.ref,
    cells: Array.from(tr.cells).map((td) => td.textContent),
  })));
  const all = await rows();
  const find = (client, rule) => all.find((r) => r.cells[4].startsWith(client) &&
                                                 r.cells[7].toLowerCase().includes(rule));
  for (const [client, rule, what] of [
    ['127.0.0.12', 'mailbox', 'the unknown recipient'],
    ['127.0.0.13', 'forged greeting', 'the forged greeting'],
    ['127.0.0.13', 'short-term blacklist', 'the listed client'],
  ]) {
    check(find(client, rule) !== undefined, `the decisions show ${what} with its rule (${rule})`);
  }
  check(!all.some((r) => r.cells[4].startsWith('127.0.0.11')), 'the clean session is no decision');
  check(find('127.0.0.13', 'forged greeting').cells[2] === 'drop + blacklist',
        'the forged greeting is a drop with blacklisting');

  await page.fill('#df-client', '127.0.0.12');
  await page.click('#decisions-apply');
  await until(async () => (await rows()).length === 1, 'one decision for the client');
  check((await rows())[0].cells[7].toLowerCase().includes('mailbox'),
        'a filter by client finds one');
  await page.fill('#df-client', '');

  // The reference from the refusal's session-log line finds its decision.
  const line = current.read('sessions.log').split('\n').find(
      (l) => l.includes('551 Rejected due to fraudulent greeting [ref '));
  check(line !== undefined, 'the refusal\'s session-log line carries its reference');
  const ref = /\[ref ([0-9A-Z]{4})\]/.exec(line)[1];
  await page.fill('#df-q', 'ref ' + ref);
  await page.click('#decisions-apply');
  await until(async () => {
    const found = await rows();
    return found.length === 1 && found[0].ref === ref;
  }, 'the decision of the reference');
  check((await rows())[0].cells[7].toLowerCase().includes('forged greeting'),
        `the reference ${ref} finds the forged greeting`);

  // Copy the exception line of the decision.
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], {origin: current.base});
  await page.click('#decisions tbody tr button.copy-exempt');
  await until(async () => (await page.textContent('#decisions-status')).includes(
                'Exempt=127.0.0.13/32'), 'the exception line');
  check(true, 'the decision gives the exception line for the client');

  // The blacklist shows the client with the rule that listed it; removing it lets it in.
  const listing = '#blacklist-0 tr[data-address="127.0.0.13"]';
  await page.waitForSelector(listing, {timeout: STEP_TIMEOUT});
  check((await page.textContent(listing)).includes('forged greeting'),
        'the blacklist shows the client with the rule that listed it');
  check((await page.textContent('#blacklist-0-title')).includes(': 1 listed'),
        'the blacklist count is the current count');
  await page.click('#decisions tbody tr button.unlist');
  await page.waitForSelector(listing, {state: 'detached', timeout: STEP_TIMEOUT});
  check((await page.textContent('#blacklist-0-title')).includes(': 0 listed'),
        'the count falls to 0');
  const back = await smtpScript(port, '127.0.0.13', ['QUIT']);
  check(back[0].startsWith('220 '), 'the removed client\'s next connection is let in');
  fs.mkdirSync(options.output, {recursive: true});
  await page.fill('#df-q', '');
  await page.click('#decisions-apply');
  await page.waitForSelector('#decisions tbody tr', {timeout: STEP_TIMEOUT});
  await page.locator('#decisions-section').screenshot(
      {path: path.join(options.output, 'admin-decisions.png')});

  // After a restart the decisions are still there.
  await page.goto('about:blank');
  check((await current.stop()) === 0, 'the server stops cleanly');
  current = new Server(server.dir);
  running.push(current);
  await current.started();
  await page.goto(`${current.base}/?token=${current.read('admin-token').trim()}`);
  await page.waitForSelector('#decisions tbody tr', {timeout: STEP_TIMEOUT});
  await page.fill('#df-q', ref);
  await page.click('#decisions-apply');
  await until(async () => {
    const found = await rows();
    return found.length === 1 && found[0].ref === ref;
  }, 'the decision after the restart');
  check(true, 'after a restart the decision of the reference is still there');
  return current;
}

async function run(server, workDir) {
  const token = server.read('admin-token').trim();
  check(/^[0-9a-f]{64}$/.test(token), 'the token is 64 hex digits');
  check((fs.statSync(path.join(server.dir, 'admin-token')).mode & 0o777) === 0o600,
        'the token file is readable by its owner only');

  // Without the token nothing is served: the page itself is an empty shell.
  for (const p of ['/metrics', '/api/handlers', '/api/dialog', '/api/page']) {
    const r = await fetch(server.base + p);
    check(r.status === 403, `${p} without the token: 403`);
  }
  {
    const r = await fetch(server.base + '/');
    const shell = await r.text();
    check(r.status === 200 && !shell.includes('SMTP connections') &&
          !shell.includes(server.dir) && !shell.includes('admin page on'),
          '/ without the token: a shell that shows nothing of the server');
  }
  const auth = {headers: {Authorization: 'Bearer ' + token}};
  const metrics = await fetch(server.base + '/metrics', auth);
  check(metrics.status === 200 &&
        (await metrics.text()).includes('\nvorlyn_smtp_connections_total '),
        '/metrics with the token in the header');

  const transcript = await smtpSession(server.smtpPort);
  check(transcript.startsWith('220 '), 'an SMTP session before the page opens');
  for (let i = 0; i < 19; ++i) await smtpSession(server.smtpPort);
  check(true, '20 SMTP sessions in all');

  // For load balancers and service managers: no token needed, nothing else shown.
  {
    const health = await fetch(server.base + '/healthz');
    check(health.status === 200 && (await health.text()) === 'ok\n', '/healthz without the token');
    const ready = await fetch(server.base + '/readyz');
    const text = await ready.text();
    check(ready.status === 200 && text.startsWith('ready\n') && text.includes('ok listening'),
          '/readyz without the token: ready, listening, the plug-in loaded');
  }

  let context;
  try {
    context = await chromium.launchPersistentContext(path.join(workDir, 'chromium-profile'), {
      executablePath: CHROMIUM,
      headless: true,
      args: ['--no-sandbox', '--disable-background-networking', '--disable-component-update',
             '--disable-sync', '--disable-dev-shm-usage'],
      viewport: {width: 1100, height: 900},
    });
  } catch (e) {
    return {skip: `Chromium cannot start (${CHROMIUM}): ${e.message.split('\n')[0]}`};
  }
  const problems = [];
  const result = {};
  try {
    const page = context.pages()[0] || await context.newPage();
    page.on('pageerror', (e) => problems.push('page error: ' + e.message));
    page.on('console', (m) => { if (m.type() === 'error') problems.push('console: ' + m.text()); });

    await page.goto(`${server.base}/?token=${token}`);
    await page.waitForSelector('#statistics', {timeout: STEP_TIMEOUT});
    check(page.url() === server.base + '/', 'the token leaves the address bar');
    const session = await page.evaluate(() => sessionStorage.getItem('vorlyn_admin_session'));
    check(/^[0-9a-f]{64}$/.test(session || '') && session !== token,
          'the tab keeps a session secret of its own, not the token, in sessionStorage');
    check((await context.cookies()).length === 0, 'no cookie is set');
    check(!(await page.content()).includes(token), 'the page does not show the token');
    // The browser sends a host's cookies to every port of it, but sessionStorage stays with
    // this port: another server on the host gets nothing it could replay, and what the old
    // cookie would have carried authorises nothing.
    {
      let seen = null;
      const other = http.createServer((req, res) => {
        seen = JSON.stringify(req.headers);
        res.setHeader('Content-Type', 'text/html');
        res.end('<p>other</p>');
      });
      await new Promise((resolve) => other.listen(0, '127.0.0.1', resolve));
      const probe = await context.newPage();
      await probe.goto(`http://127.0.0.1:${other.address().port}/`);
      const storage = await probe.evaluate(() => sessionStorage.length);
      await probe.close();
      other.close();
      check(seen !== null && !seen.includes(token) && !seen.includes(session),
            'another port of the host gets neither the token nor the session secret');
      check(storage === 0, 'another port of the host sees nothing of the page\'s storage');
      for (const [method, p] of [['GET', '/metrics'], ['GET', '/api/handlers'],
                                 ['POST', '/api/configure']]) {
        const r = await fetch(server.base + p, {
          method,
          headers: {Cookie: 'vorlyn_admin=' + session,
                    'Content-Type': 'application/x-www-form-urlencoded'},
          body: method === 'POST' ? 'daemon=Vorlyn' : undefined,
        });
        check(r.status === 403, `the session secret as a cookie: ${method} ${p} 403`);
      }
    }
    check((await page.textContent('#statistics')).includes('SMTP connections'),
          'the page lists the statistics');
    check(await page.isVisible('svg.plot'), 'the page shows the plot');
    // The hour from the history file and the sessions of now: traffic across the plot.
    const plot = await until(async () => {
      const p = await plotState(page);
      return p && p.range === '1h' && p.above >= 58 ? p : null;
    }, 'the 1 h plot with the last hour\'s traffic');
    check(plot.points === 60 && plot.firstX < 0.1 * plot.width && plot.lastX > 0.9 * plot.width,
          `the 1 h plot shows traffic across its width (${plot.above} of ${plot.points} minutes)`);
    check(plot.areas >= 1, 'the refusals are drawn as stacked areas');
    check(/UTC[+-]\d\d:\d\d/.test(await page.textContent('#history-zone')),
          'the plot names the local time zone');
    {
      const box = await page.locator('#history-svg').boundingBox();
      await page.mouse.move(box.x + box.width * 0.5, box.y + box.height * 0.5);
      await until(async () => page.isVisible('#history-tip'), 'the hover values');
      const tip = await page.textContent('#history-tip');
      check(tip.includes('Connections: 5'), 'hovering shows the values of the minute: ' +
            tip.split('\n').slice(0, 2).join(', '));
    }
    fs.mkdirSync(options.output, {recursive: true});
    await page.locator('#activity').screenshot({path: path.join(options.output, 'admin-plot.png')});
    for (const [range, steps] of [['6h', 360], ['24h', 288], ['7d', 336], ['90d', 720], ['1h', 60]]) {
      await page.click(`#history-ranges button[data-range="${range}"]`);
      await until(async () => {
        const p = await plotState(page);
        return p && p.range === range && p.steps === steps;
      }, 'the ' + range + ' plot');
    }
    check(true, 'the plot switches between 1 h, 6 h, 24 h, 7 d and 90 d');
    check((await page.textContent('#log')).includes('admin page on'), 'the page shows the log');
    await page.click('#metrics-link');
    await until(async () => (await page.textContent('#metrics')).includes(
                  'vorlyn_smtp_connections_total'), 'the metrics in the page');
    check(true, 'the Metrics link shows /metrics, fetched with the header');
    // A reload keeps the tab's session: no token needed again.
    await page.reload();
    await page.waitForSelector('#statistics', {timeout: STEP_TIMEOUT});
    check(page.url() === server.base + '/', 'a reload keeps the page without the token');
    // A tab of its own has no session, and gets nothing.
    {
      const fresh = await context.newPage();
      await fresh.goto(server.base + '/');
      await until(async () => (await fresh.textContent('#page')).includes('Access denied'),
                  'the refusal in a fresh tab');
      check(!(await fresh.content()).includes('SMTP connections'),
            'a fresh tab without the token shows nothing');
      await fresh.close();
    }

    const handlers = async () => {
      const r = await page.request.get(server.base + '/api/handlers',
                                       {headers: {Authorization: 'Bearer ' + session}});
      return (await r.json()).map((h) => h.event);
    };
    const checked = (id) => page.isChecked('#c' + id);
    const enabled = (id) => page.isEnabled('#c' + id);

    // Open the dialog.
    await page.click('button.configure[data-daemon="Vorlyn"]');
    await page.waitForSelector('#dialog', {timeout: STEP_TIMEOUT});
    await until(async () => (await page.textContent('#dialog-caption')) ===
                            'Vorlyn Configuration (0% terminated)', 'the caption');
    check(await checked(1001), 'box 1001 is checked');
    check(await checked(102), 'radio button 102 is checked');
    check(!(await checked(1002)), 'box 1002 is not checked');
    check(await enabled(106), 'the edit box is enabled');
    check(!(await enabled(3)), 'Apply is disabled');
    check(!(await enabled(1)), 'Save is disabled (the file holds the one signature)');
    check((await page.inputValue('#c106')) === 'Sale\n', 'the edit box shows the signature');
    check((await page.textContent('#c105')) === 'Reset blacklist',
          'the reset control, with quorrel present');
    check(!(await handlers()).includes(3), 'no handler for MAIL FROM (event 3) at start');

    // Box 1002 registers and removes the handler for MAIL FROM in the running server.
    await page.click('#c1002');
    await until(() => checked(1002), 'box 1002 checked');
    await until(async () => (await handlers()).includes(3), 'the event 3 registration');
    check(true, 'checking 1002 registers event 3');
    await until(async () => (await page.textContent('#handlers')).includes('MAIL FROM'),
                'the page\'s handler table');
    await page.click('#c1002');
    await until(async () => !(await checked(1002)), 'box 1002 unchecked');
    await until(async () => !(await handlers()).includes(3), 'event 3 removed');
    check(true, 'unchecking 1002 removes the event 3 registration');

    // A new signature, applied.
    await page.focus('#c106');
    await page.keyboard.press('Control+End');
    await page.keyboard.type('Cheap watches\n');
    await until(() => enabled(3), 'Apply enabled by typing');
    check(await enabled(1), 'typing enables Save too');
    await page.click('#c3');
    await until(async () => !(await enabled(3)), 'Apply disabled again');
    await until(() => server.read('smtpd.log').includes('Vorlyn: Updated spam signatures applied'),
                'the log line of Apply');
    check(true, 'Apply logs "Vorlyn: Updated spam signatures applied"');

    // The reset control reports its click.
    await page.click('#c105');
    await until(() => server.read('smtpd.log').includes('Vorlyn: Blacklist has been reset'),
                'the log line of the reset');
    check(true, 'clicking "Reset blacklist" resets the blacklist');

    // Done; opened again, the dialog shows the filter in force.
    await page.click('#c2');
    await page.waitForSelector('#dialog', {state: 'detached', timeout: STEP_TIMEOUT});
    await until(async () => (await page.textContent('#dialog-status')).includes('closed'),
                'the closed status');
    await until(() => page.isEnabled('button.configure[data-daemon="Vorlyn"]'),
                'Configure enabled again');
    await page.click('button.configure[data-daemon="Vorlyn"]');
    await page.waitForSelector('#dialog', {timeout: STEP_TIMEOUT});
    await until(async () => (await page.inputValue('#c106')) === 'Sale\nCheap watches\n',
                'the applied signatures in the reopened dialog');
    check(true, 'the applied signature is in the running filter');
    check(await enabled(1), 'Save is enabled (two signatures, one line in the file)');
    check(server.read('smtpspam.sig') === 'Sale\r\n', 'Apply did not save');

    // Details, then Save: both files rewritten.
    await page.click('#c103');
    await until(() => checked(103), 'radio button 103 checked');
    check(!(await checked(102)), 'radio button 102 cleared');
    await page.click('#c1');
    await until(async () => !(await enabled(1)), 'Save disabled after saving');
    await until(() => server.read('smtpspam.sig') === 'Sale\r\nCheap watches\r\n',
                'smtpspam.sig rewritten');
    check(true, 'Save writes smtpspam.sig');
    await until(() => server.read('daemon.ini').includes('Vorlyn=vorlyn.so;1000020'),
                'daemon.ini rewritten');
    check(true, 'Save writes the parameter string into daemon.ini');
    {
      const r = await fetch(server.base + '/metrics', auth);
      check((await r.text()).includes('\nvorlyn_items_added_to_subject_filter_total 1\n'),
            '"Items added to Subject filter" counts the subject added in the dialog');
    }

    fs.mkdirSync(options.output, {recursive: true});
    const shot = path.join(options.output, 'admin-dialog.png');
    await page.locator('#dialog').screenshot({path: shot});
    check(fs.statSync(shot).size > 1000, 'screenshot of the dialog: ' + shot);
    await page.screenshot({path: path.join(options.output, 'admin-page.png'), fullPage: true});

    // The title bar's close button ends the dialog.
    await page.click('#dialog-close');
    await page.waitForSelector('#dialog', {state: 'detached', timeout: STEP_TIMEOUT});
    check(true, 'the close button ends the dialog');
    await until(() => server.read('smtpd.log').includes('CONFIGURE of daemon Vorlyn returned'),
                'CONFIGURE returned');
    result.server = await decisions(server, context);
    check(problems.length === 0, 'no script errors in the page' +
          (problems.length ? ': ' + problems.join('; ') : ''));
  } finally {
    if (problems.length) console.error('script errors in the page: ' + problems.join('; '));
    await context.close();
  }
  return result;
}

// After a restart in the same folder the plot still has its history.
async function restart(server, workDir) {
  const before = await hourConnections(server, server.read('admin-token').trim());
  const code = await server.stop();
  check(code === 0, 'the server stops cleanly before the restart');
  const again = new Server(server.dir);
  try {
    await Promise.race([
      again.ports(),
      again.exited.then((c) => { throw new Error('the restarted server ended early: ' + c); }),
    ]);
    const token = again.read('admin-token').trim();
    const after = await hourConnections(again, token);
    // A minute of the seeded hour may have left the window meanwhile.
    check(after >= before - 5 && after >= 5 * 58 + 20,
          `after a restart the last hour still holds its connections (${after} of ${before})`);
    const context = await chromium.launchPersistentContext(
        path.join(workDir, 'chromium-profile-2'),
        {executablePath: CHROMIUM, headless: true, viewport: {width: 1100, height: 900},
         args: ['--no-sandbox', '--disable-dev-shm-usage']});
    try {
      const page = context.pages()[0] || await context.newPage();
      await page.goto(`${again.base}/?token=${token}`);
      const plot = await until(async () => {
        const p = await plotState(page);
        return p && p.above >= 58 ? p : null;
      }, 'the plot after the restart');
      check(plot.above >= 58, 'after a restart the 1 h plot still shows the hour');
      await page.locator('#activity').screenshot(
          {path: path.join(options.output, 'admin-plot-after-restart.png')});
    } finally {
      await context.close();
    }
  } finally {
    server.process = again.process;
    server.exited = again.exited;
    server.output = again.output;
  }
}

async function main() {
  const workDir = fs.mkdtempSync(path.join(os.tmpdir(), 'vorlyn-browser-'));
  let server = new Server();
  let status = 1;
  try {
    await server.started();
    const outcome = await run(server, workDir);
    if (outcome.server) server = outcome.server;
    if (outcome.skip) {
      console.log('SKIP: ' + outcome.skip);
      status = 77;
    } else {
      await restart(server, workDir);
      status = 0;
    }
  } catch (e) {
    console.error('FAIL: ' + (e.stack || e));
    console.error('server folder kept: ' + server.dir);
    status = 1;
  }
  for (const other of running) if (other !== server) await other.stop();
  const code = await server.stop();
  if (status === 0) {
    if (code !== 0) {
      console.error(`FAIL: the server ended with ${code}; folder kept: ${server.dir}`);
      status = 1;
    } else {
      console.log('ok - the server stops cleanly');
    }
  }
  if (status !== 1) fs.rmSync(server.dir, {recursive: true, force: true});
  fs.rmSync(workDir, {recursive: true, force: true});
  process.exit(status);
}

const overall = setTimeout(() => {
  console.error('FAIL: the test took longer than 180 s');
  process.exit(1);
}, 180000);
overall.unref();
main();
