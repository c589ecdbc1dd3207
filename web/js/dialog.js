// ---- device dialog ----
function renderDeviceManuals() {
  const box = $('dmanuals');
  if (openIP === null || !box) return;
  const ms = manualsFor(findDev(openIP));
  box.innerHTML = ms.length ? ms.map(manualRow).join('') : '<div class="muted">None attached yet.</div>';
}
function refreshDialogFacts() {
  if (openIP === null || !$('dfacts')) return;
  const d = findDev(openIP);
  $('dname').textContent = str(d.name) || str(d.ip);
  $('dtags').innerHTML = tags(d);
  const facts = [['Address', str(d.ip), true], ['MAC address', str(d.mac), true], ['Host name', str(d.host)], ['Maker', str(d.maker)],
    ['Model', str(d.model)], ['Found by', list(d.via).map(str).join(', ')], ['Open ports', list(d.ports).map(str).join(', ')]];
  $('dfacts').innerHTML = facts.filter(f => f[1]).map(f =>
    '<div class="fact"><div class="cap">' + f[0] + '</div><div' + (f[2] ? ' class="mono"' : '') + '>' + esc(f[1]) + '</div></div>').join('');
  const links = list(d.links).map(obj);
  $('dlinks').hidden = !links.length;
  $('dlinks').innerHTML = links.map(l => '<button type="button" class="sm" data-open="' + esc(l.url) + '">' +
    esc('Open ' + str(l.label).toLowerCase() + (links.length > 1 ? ' (' + noScheme(l.url) + ')' : '')) + '</button>').join('');
  const svcs = list(d.services).map(obj);
  $('dsvcs').innerHTML = svcs.length ? svcs.map(s => {
    const txt = Object.entries(obj(s.txt)).sort((a, b) => a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0).filter(e => str(e[1]) !== '').slice(0, 12).map(e => e[0] + '=' + str(e[1])).join('  ');
    const port = +s.port || 0;
    return '<div class="svc"><b>' + esc(str(s.name) || str(s.type)) + '</b> <span class="muted mono small">' + esc(str(s.type) + (port ? ' : ' + port : '')) + '</span>' +
      (txt ? '<div class="txt">' + esc(txt) + '</div>' : '') + '</div>';
  }).join('') : '<div class="muted">No services announced.</div>';
}
function attachFormHTML(d) {
  const model = str(d.model);
  return '<form class="attach" id="dattach" novalidate>' +
    '<div class="row"><span class="seglbl">Attach to</span><span class="seg" role="radiogroup" aria-label="Attach to">' +
      '<label><input type="radio" name="scope" value="model"' + (model ? ' checked' : '') + '>Every ' + esc(model || 'unit of this model') + '</label>' +
      '<label><input type="radio" name="scope" value="device"' + (model ? '' : ' checked') + '>This device only</label></span>' +
      '<span class="seglbl">Manual type</span><span class="seg" role="radiogroup" aria-label="Manual type">' +
      '<label><input type="radio" name="kind" value="file" checked>File</label><label><input type="radio" name="kind" value="url">Web link</label></span></div>' +
    '<div class="row" data-for="model"><input type="text" name="maker" placeholder="Maker" aria-label="Maker" value="' + esc(d.maker) + '">' +
      '<input type="text" name="model" placeholder="Model" aria-label="Model" value="' + esc(model) + '"></div>' +
    '<div class="row"><input type="text" name="title" placeholder="Title (optional), e.g. User guide" aria-label="Title"></div>' +
    '<div class="row" data-for="file"><div class="drop" role="button" tabindex="0">Drop a PDF here, or <u>choose a file</u></div>' +
      '<input type="file" name="file" hidden><span class="fname"></span></div>' +
    '<div class="row" data-for="url"><input type="text" name="url" placeholder="https://www.example.com/support/manuals/model-x1.pdf" aria-label="Link to the manual"></div>' +
    '<div class="row"><button type="submit" class="primary sm">Attach manual</button><span class="st" role="status"></span></div></form>';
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
        if (t) lib.notes[key] = t; else delete lib.notes[key];
        status.textContent = 'Saved';
      }).catch(e => { status.textContent = e.message; });
    }, 600);
  });
}
function openDevice(ip) {
  openIP = ip;
  const d = findDev(ip);
  $('dbody').innerHTML =
    '<div class="facts" id="dfacts"></div><div class="links" id="dlinks"></div>' +
    '<h3>Manuals</h3><div id="dmanuals"></div>' + attachFormHTML(d) +
    '<h3>Connection check</h3><div class="muted">Tests whether this computer can reach the device, and what is in the way.</div>' +
    '<p><button type="button" class="primary sm" id="dcheck">Check connection</button></p><div class="result" id="dresult" aria-live="polite"></div>' +
    '<h3>Notes</h3><textarea id="dnote" placeholder="Login, location, patch, what fixed it last time\u2026" aria-label="Notes for this device"></textarea>' +
    '<div class="st" id="dnotest" role="status"></div>' +
    '<h3>Services</h3><div id="dsvcs"></div>';
  $('dnote').value = noteOf(d);
  refreshDialogFacts();
  renderDeviceManuals();
  wireAttach($('dattach'), ip);
  wireNote($('dnote'), $('dnotest'), ip);
  $('dcheck').addEventListener('click', () => runCheck(str(d.ip), $('dresult'), d));
  const dlg = $('dlg');
  if (!dlg.open) dlg.showModal();
  $('dbody').scrollTop = 0;
}

