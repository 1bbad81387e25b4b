-- wrk script for the information server: a fixed mix of valid, unknown,
-- malformed and not-allowed requests, plus raw requests no HTTP client would
-- send. Counts every status seen and checks the 200 bodies. No HEAD: wrk's
-- parser would wait for the body a HEAD reply announces but never sends.

local requests = {}
local function add(weight, raw)
    for _ = 1, weight do requests[#requests + 1] = raw end
end

-- MIX_NEW_CONNECTION=1: every request asks the server to close the
-- connection, so each one comes on a new connection (wrk reconnects): the
-- accept path and the listen queue under load instead of keep-alive.
local new_connection = os.getenv("MIX_NEW_CONNECTION") == "1"
local function headers(extra)
    local h = {}
    if new_connection then h["Connection"] = "close" end
    for name, value in pairs(extra or {}) do h[name] = value end
    return h
end

function init(args)
    local get = function(path) return wrk.format("GET", path, headers()) end
    add(10, get("/api/software/3"))                       -- 200
    add(2, get("/api/software/999"))                      -- 404 unknown id
    add(1, get("/api/software/abc"))                      -- 400
    add(1, get("/api/software/03"))                       -- 400
    add(1, get("/api/software/99999999999"))              -- 400
    add(1, get("/api/software/%00"))                      -- 400 (decoded NUL)
    add(1, get("/api/software/3/../3"))                   -- 400
    add(1, wrk.format("POST", "/api/software/3", headers({["Content-Type"] = "application/json"}), '{"id":4}'))  -- 405
    add(1, wrk.format("DELETE", "/api/software/3", headers()))  -- 405
    add(1, get("/nowhere"))                               -- 404
    add(1, get("/api/software/" .. string.rep("9", 9000)))  -- 414 URI too long
    -- Raw bytes: a broken request line, a header without a colon, a bad
    -- version; the server answers 400 and closes.
    add(1, "BREW /api/software/3\r\n\r\n")
    add(1, "GET /api/software/3 HTTP/1.1\r\nHost: x\r\nno colon here\r\n\r\n")
    add(1, "GET /api/software/3 HTTP/9.9\r\nHost: x\r\n\r\n")
    counter = (id or 1) * 7  -- threads start at different points of the mix
    statuses = {}
    bad_bodies = 0
end

-- The first request of a thread is a valid GET: wrk checks that one and
-- refuses to start on a malformed one.
local first = true
function request()
    if first then
        first = false
        return requests[1]
    end
    counter = counter + 1
    return requests[counter % #requests + 1]
end

function response(status, headers, body)
    statuses[status] = (statuses[status] or 0) + 1
    if status == 200 and body ~= "" and not body:find('"id":3', 1, true) then
        bad_bodies = bad_bodies + 1
    end
end

local threads = {}
function setup(thread)
    thread:set("id", #threads + 1)
    threads[#threads + 1] = thread
end

function done(summary, latency, requests_done)
    local totals, bad = {}, 0
    for _, t in ipairs(threads) do
        for status, n in pairs(t:get("statuses")) do totals[status] = (totals[status] or 0) + n end
        bad = bad + t:get("bad_bodies")
    end
    local seconds = summary.duration / 1e6
    local e = summary.errors
    io.write(string.format("RESULT requests=%d seconds=%.2f rps=%.0f p50_ms=%.2f p99_ms=%.2f max_ms=%.2f\n",
        summary.requests, seconds, summary.requests / seconds, latency:percentile(50) / 1000,
        latency:percentile(99) / 1000, latency.max / 1000))
    io.write(string.format("RESULT errors connect=%d read=%d write=%d timeout=%d non2xx=%d bad_200_bodies=%d\n",
        e.connect, e.read, e.write, e.timeout, e.status, bad))
    local keys = {}
    for status in pairs(totals) do keys[#keys + 1] = status end
    table.sort(keys)
    local parts = {}
    for _, status in ipairs(keys) do parts[#parts + 1] = status .. "=" .. totals[status] end
    io.write("RESULT statuses " .. table.concat(parts, " ") .. "\n")
end
