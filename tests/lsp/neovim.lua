-- Neovim's own LSP client opens a score through `mml2yex --lsp`: what it
-- receives goes to RESULT as JSON, for tests/e2e/neovim_test.cc to compare
-- with the command line. Run as
--   MML2YEX=... SCORE=... FIXED=... RESULT=... HOVER_LINE=n HOVER_CHARACTER=n \
--     nvim --headless -u NONE -i NONE -c 'luafile tests/lsp/neovim.lua'
local function env(name)
  local value = os.getenv(name)
  assert(value, name .. ' is not set')
  return value
end
local result = { diagnostics = {}, errors = {} }

local function finish()
  vim.fn.writefile({ vim.fn.json_encode(result) }, env('RESULT'))
  vim.cmd('qa!')
end

local ok, failure = pcall(function()
  vim.cmd('edit ' .. vim.fn.fnameescape(env('SCORE')))
  local bufnr = vim.api.nvim_get_current_buf()
  local client_id = vim.lsp.start_client({
    name = 'mml2yex',
    cmd = { env('MML2YEX'), '--lsp' },
    root_dir = vim.fn.fnamemodify(env('SCORE'), ':h'),
  })
  assert(client_id, 'the client did not start')
  vim.lsp.buf_attach_client(bufnr, client_id)
  assert(vim.wait(10000, function() return #vim.diagnostic.get(bufnr) > 0 end, 10),
    'no diagnostics in 10 s')
  local client = vim.lsp.get_client_by_id(client_id)
  result.offset_encoding = client.offset_encoding
  local sharp
  for _, d in ipairs(vim.diagnostic.get(bufnr)) do
    table.insert(result.diagnostics, {
      line = d.lnum + 1, column = d.col + 1, message = d.message, kind = d.code or '',
      severity = d.severity,
    })
    if d.code == 'sharp' then sharp = d end
  end
  local uri = vim.uri_from_bufnr(bufnr)

  local hover = vim.lsp.buf_request_sync(bufnr, 'textDocument/hover', {
    textDocument = { uri = uri },
    position = { line = tonumber(env('HOVER_LINE')), character = tonumber(env('HOVER_CHARACTER')) },
  }, 5000)
  for _, r in pairs(hover or {}) do
    if r.result then result.hover = r.result.contents.value end
    if r.err then table.insert(result.errors, vim.inspect(r.err)) end
  end

  assert(sharp, 'no [sharp] warning to fix')
  -- As vim.lsp.buf.code_action asks: the line's diagnostics, as the server sent them.
  local range = {
    start = { line = sharp.lnum, character = sharp.col },
    ['end'] = { line = sharp.end_lnum, character = sharp.end_col },
  }
  local actions = vim.lsp.buf_request_sync(bufnr, 'textDocument/codeAction', {
    textDocument = { uri = uri }, range = range,
    context = { diagnostics = vim.lsp.diagnostic.get_line_diagnostics(bufnr, sharp.lnum) },
  }, 5000)
  for _, r in pairs(actions or {}) do
    if r.err then table.insert(result.errors, vim.inspect(r.err)) end
    for _, action in ipairs(r.result or {}) do
      result.action = action.title
      vim.lsp.util.apply_workspace_edit(action.edit, client.offset_encoding)
      break
    end
  end
  vim.cmd('write! ' .. vim.fn.fnameescape(env('FIXED')))
  vim.lsp.stop_client(client_id)
end)
if not ok then table.insert(result.errors, tostring(failure)) end
finish()
