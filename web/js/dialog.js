// The device dialog: a device's facts, links and services, its manuals and
// the form to attach one, the connection check and the note. Owns view.openIP.

function renderDeviceManuals() {
  const box = $('dmanuals');
  if (view.openIP === null || !box) return;
  const ms = manualsFor(findDev(view.openIP));
  setHTML(box, ms.length ? ms.map(manualRow) : html`<div class="muted">None attached yet.</div>`);
}
function serviceHTML(s) {
  const txt = Object.entries(obj(s.txt)).sort((a, b) => a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0).filter(e => str(e[1]) !== '').slice(0, 12).map(e => e[0] + '=' + str(e[1])).join('  ');
  const port = +s.port || 0;
  return html`<div class="svc"><b>${str(s.name) || str(s.type)}</b> <span class="muted mono small">${str(s.type) + (port ? ' : ' + port : '')}</span>${txt ? html`<div class="txt">${txt}</div>` : ''}</div>`;
}
// One fact: its caption, its value (with a copy control when `what` names
// it) and what more there is to say about it.
function factHTML([cap, value, what], more = '') {
  const shown = what ? html`<div class="mono">${copyable(value, what, what === 'host name' ? 'name' : 'tok')}</div>` : html`<div>${value}</div>`;
  return html`<div class="fact"><div class="cap">${cap}</div>${shown}${more}</div>`;
}
// The hardware addresses that answer at one address, across the dialog,
// with the problem they make.
function clashFactHTML(macs) {
  return html`<div class="fact wide"><div class="cap">MAC addresses</div><div class="mono">${
    joinHTML(macs.map(m => html`<span class="one">${copyable(m, 'hardware address ' + m)}</span>`), ' ')}</div>${
    findingHTML({ level: 'bad', text: 'Two devices answer at this address.' })}</div>`;
}
function refreshDialogFacts() {
  if (view.openIP === null || !$('dfacts')) return;
  const d = findDev(view.openIP);
  $('dname').textContent = str(d.name) || str(d.ip);
  const p = presenceOf(d);
  setHTML($('dtags'), [tags(d), p.st ? ' ' : '', presenceHTML(p.st, p.text)]);
  // "Registered to" is the owner of the hardware address's block, beside the
  // maker discovery found, never in its place.
  // [caption, value, what a copy control names, or nothing to copy]
  const facts = [['Address', str(d.ip), 'address'], ['MAC address', str(d.mac), 'hardware address'], ['Registered to', str(d.vendor)],
    ['Host name', str(d.host), 'host name'], ['Maker', str(d.maker)], ['Model', str(d.model)], ['Found by', list(d.via).map(str).join(', ')],
    ['Open ports', list(d.ports).map(str).join(', ')]];
  const range = isOtherRange(d) ? html`<div class="flag"><span class="tag range">Other range</span> <span class="muted">${RANGE_TIP}</span></div>` : '';
  const clash = clashOf(d);
  setHTML($('dfacts'), facts.filter(f => f[1] || (f[0] === 'MAC address' && clash.length)).map(f =>
    f[0] === 'Address' ? factHTML(f, range) : f[0] === 'MAC address' && clash.length ? clashFactHTML(clash) : factHTML(f)));
  const links = list(d.links).map(obj);
  $('dlinks').hidden = !links.length;
  setHTML($('dlinks'), links.map(l => html`<button type="button" class="sm" data-open="${l.url}">${
    'Open ' + str(l.label).toLowerCase() + (links.length > 1 ? ' (' + noScheme(l.url) + ')' : '')}</button>`));
  const svcs = list(d.services).map(obj);
  setHTML($('dsvcs'), svcs.length ? svcs.map(serviceHTML) : html`<div class="muted">No services announced.</div>`);
}
function attachFormHTML(d) {
  const model = str(d.model);
  return html`<form class="attach" id="dattach" novalidate>${[
    html`<div class="row"><span class="seglbl">Attach to</span><span class="seg" role="radiogroup" aria-label="Attach to">`,
    html`<label><input type="radio" name="scope" value="model"${model ? html` checked` : ''}>Every ${model || 'unit of this model'}</label>`,
    html`<label><input type="radio" name="scope" value="device"${model ? '' : html` checked`}>This device only</label></span>`,
    html`<span class="seglbl">Manual type</span><span class="seg" role="radiogroup" aria-label="Manual type">`,
    html`<label><input type="radio" name="kind" value="file" checked>File</label><label><input type="radio" name="kind" value="url">Web link</label></span></div>`,
    html`<div class="row" data-for="model"><input type="text" name="maker" placeholder="Maker" aria-label="Maker" value="${d.maker}">`,
    html`<input type="text" name="model" placeholder="Model" aria-label="Model" value="${model}"></div>`,
    html`<div class="row"><input type="text" name="title" placeholder="Title (optional), e.g. User guide" aria-label="Title"></div>`,
    html`<div class="row" data-for="file"><div class="drop" role="button" tabindex="0">Drop a PDF here, or <u>choose a file</u></div>`,
    html`<input type="file" name="file" hidden><span class="fname"></span></div>`,
    html`<div class="row" data-for="url"><input type="text" name="url" placeholder="https://www.example.com/support/manuals/model-x1.pdf" aria-label="Link to the manual"></div>`,
    html`<div class="row"><button type="submit" class="primary sm" data-needs-app>Attach manual</button><span class="st" role="status"></span></div>`,
  ]}</form>`;
}
function wireAttach(form, ip) {
  let chosen = null;
  const picker = form.querySelector('input[type="file"]'), drop = form.querySelector('.drop'), fname = form.querySelector('.fname');
  const st = form.querySelector('.st');
  const choose = f => { chosen = f || null; fname.textContent = chosen ? '\u00b7 ' + chosen.name : ''; };
  const sync = () => {
    const scope = form.elements.scope.value, kind = form.elements.kind.value;
    form.querySelector('[data-for="model"]').hidden = scope !== 'model';
    form.querySelector('[data-for="file"]').hidden = kind !== 'file';
    form.querySelector('[data-for="url"]').hidden = kind !== 'url';
  };
  form.addEventListener('change', sync);
  form.addEventListener('input', sync);
  sync();
  drop.addEventListener('click', () => picker.click());
  drop.addEventListener('keydown', e => { if (e.key === 'Enter' || e.key === ' ') { e.preventDefault(); picker.click(); } });
  picker.addEventListener('change', () => choose(picker.files[0]));
  drop.addEventListener('dragover', e => { e.preventDefault(); drop.classList.add('over'); });
  drop.addEventListener('dragenter', e => { e.preventDefault(); drop.classList.add('over'); });
  drop.addEventListener('dragleave', () => drop.classList.remove('over'));
  drop.addEventListener('drop', e => {
    e.preventDefault();
    drop.classList.remove('over');
    const files = e.dataTransfer && e.dataTransfer.files;
    if (files && files.length) choose(files[0]);
  });
  form.addEventListener('submit', async e => {
    e.preventDefault();
    const d = findDev(ip);
    const el = form.elements, kind = el.kind.value;
    if (kind === 'file' && !chosen) { st.textContent = 'Choose a file first.'; return; }
    const fd = new FormData();
    fd.append('scope', el.scope.value);
    fd.append('title', el.title.value);
    fd.append('maker', el.maker.value);
    fd.append('model', el.model.value);
    fd.append('device', keyOf(d));
    fd.append('label', (str(d.name) || str(d.ip)) + ' (' + str(d.ip) + ')');
    if (kind === 'url') fd.append('url', el.url.value);
    else fd.append('file', chosen, chosen.name);
    st.textContent = 'Saving\u2026';
    try {
      await api('/api/manuals', { method: 'POST', body: fd });
    } catch (err) {
      st.textContent = err.message;
      return;
    }
    st.textContent = 'Attached.';
    el.title.value = '';
    el.url.value = '';
    picker.value = '';
    choose(null);
    await loadLib().catch(() => {});
    renderDeviceManuals();
  });
}
function wireNote(ta, status, ip) {
  let timer = null;
  ta.addEventListener('input', () => {
    clearTimeout(timer);
    status.textContent = '';
    timer = setTimeout(() => {
      const key = keyOf(findDev(ip)), text = ta.value;
      post('/api/notes', JSON.stringify({ Key: key, Text: text })).then(() => {
        const t = text.trim();
        if (t) view.lib.notes[key] = t; else delete view.lib.notes[key];
        view.notesRev++;
        renderRows();
        status.textContent = 'Saved';
      }).catch(e => { status.textContent = e.message; });
    }, 600);
  });
}
function openDevice(ip) {
  view.openIP = ip;
  const d = findDev(ip);
  setHTML($('dbody'), [
    html`<div class="facts" id="dfacts"></div><div class="links" id="dlinks"></div>`,
    html`<h3>Manuals</h3><div id="dmanuals"></div>`, attachFormHTML(d),
    html`<h3>Connection check</h3><div class="muted">Tests whether this computer can reach the device, and what is in the way.</div>`,
    html`<p><button type="button" class="primary sm" id="dcheck" data-needs-app>Check connection</button></p><div class="result" id="dresult" aria-live="polite"></div>`,
    html`<h3>Notes</h3><textarea id="dnote" placeholder="Login, location, patch, what fixed it last time\u2026" aria-label="Notes for this device" data-needs-app></textarea>`,
    html`<div class="st" id="dnotest" role="status"></div>`,
    html`<h3>Services</h3><div id="dsvcs"></div>`,
  ]);
  $('dnote').value = noteOf(d);
  refreshDialogFacts();
  renderDeviceManuals();
  wireAttach($('dattach'), ip);
  wireNote($('dnote'), $('dnotest'), ip);
  $('dcheck').addEventListener('click', () => runCheck(str(d.ip), $('dresult'), d));
  needsApp($('dbody'));
  const dlg = $('dlg');
  if (!dlg.open) dlg.showModal();
  $('dbody').scrollTop = 0;
}

