-- Sums per station and time bucket (UTC), so that a view over weeks adds up a few thousand rows
-- instead of millions of records. A job of the line server adds the records that arrived since
-- its last run, up to a watermark on received_at, every few seconds; inserts pay nothing for it.
-- A view takes whole buckets from here plus the records at or past the watermark, and reads raw
-- records where its range cuts a bucket, so its answers are the raw ones however far the job is
-- behind. Buckets: 15 minutes and 1 day; 1 hour for the cell map, whose 15-minute rows would be
-- nearly as many as the records.

-- Records and failures: the yield's and the status's shifts.
CREATE TABLE line_count_q (
  bucket timestamptz NOT NULL,
  station text NOT NULL,
  board_kind text NOT NULL,
  records bigint NOT NULL,
  failed bigint NOT NULL,
  PRIMARY KEY (bucket, station, board_kind)
);

-- Per channel: failures, Σx, Σx² and the moving ranges, each record's against the station's
-- previous added record in started_at order wherever that record lies.
CREATE TABLE line_stats_q (
  bucket timestamptz NOT NULL,
  station text NOT NULL,
  board_kind text NOT NULL,
  limit_set bytea NOT NULL,
  records bigint NOT NULL,
  failed bigint NOT NULL,
  fails bigint[] NOT NULL,
  sx float8[] NOT NULL,
  sxx float8[] NOT NULL,
  smr float8[] NOT NULL,
  nmr bigint NOT NULL,
  PRIMARY KEY (bucket, station, board_kind, limit_set)
);
CREATE TABLE line_stats_d (LIKE line_stats_q INCLUDING ALL);

-- The cell map per hour and per day; stations never share a row, so none waits for another's lock.
CREATE TABLE line_cells_h (
  bucket timestamptz NOT NULL,
  station text NOT NULL,
  board_kind text NOT NULL,
  page integer NOT NULL,
  cell_column integer NOT NULL,
  cell_row integer NOT NULL,
  records bigint NOT NULL,
  failed bigint NOT NULL,
  PRIMARY KEY (bucket, station, board_kind, page, cell_column, cell_row)
);
CREATE TABLE line_cells_d (LIKE line_cells_h INCLUDING ALL);

-- A station store's local_seq span and count: where count = max - min + 1 nothing is missing and
-- the gap search skips that store. Also the records stamped ahead of their arrival.
CREATE TABLE line_seq_q (
  bucket timestamptz NOT NULL,
  station_db uuid NOT NULL,
  station text NOT NULL,
  records bigint NOT NULL,
  min_seq bigint NOT NULL,
  max_seq bigint NOT NULL,
  ahead bigint NOT NULL,
  ahead_max numeric,
  PRIMARY KEY (bucket, station_db, station)
);
CREATE TABLE line_seq_d (LIKE line_seq_q INCLUDING ALL);

-- Each station's newest added record: the first moving range of the next batch starts from it.
CREATE TABLE line_station_last (
  station text PRIMARY KEY,
  started_at timestamptz,
  vals real[]
);

-- A station's moving ranges from the quarter hour `lo` on, counted again from its records received
-- before `hi` (those added): a batch that reaches back before the station's newest record changes
-- its neighbours' ranges. The days from lo's on then take their quarter hours' sums.
CREATE FUNCTION line_rollup_redo(s text, lo timestamptz, hi timestamptz) RETURNS void
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, public SET plan_cache_mode = force_custom_plan AS $$
BEGIN
  UPDATE line_stats_q SET smr = array_fill(0::float8, ARRAY[32]), nmr = 0 WHERE station = s AND bucket >= lo;
  WITH r AS (
    SELECT t.started_at, t.board_kind, t.limit_set, t.vals, lag(t.vals) OVER (ORDER BY t.started_at) AS prev
    FROM test_record t
    WHERE t.station = s AND t.received_at < hi
      AND t.started_at >= coalesce((SELECT max(p.started_at) FROM test_record p
                                    WHERE p.station = s AND p.started_at < lo AND p.received_at < hi), lo)),
  g AS (
    SELECT date_bin('15 minutes', r.started_at, timestamptz '1970-01-01 00:00+00') AS q, r.board_kind, r.limit_set,
           u.ch, sum(abs(u.x::float8 - u.p::float8)) AS smr, count(*) AS nmr
    FROM r CROSS JOIN LATERAL unnest(r.vals, r.prev) WITH ORDINALITY AS u(x, p, ch)
    WHERE r.started_at >= lo AND r.prev IS NOT NULL
    GROUP BY 1, 2, 3, 4)
  UPDATE line_stats_q t SET smr = a.smr, nmr = a.nmr
  FROM (SELECT q, board_kind, limit_set, array_agg(smr ORDER BY ch) AS smr, max(nmr) AS nmr FROM g GROUP BY 1, 2, 3) a
  WHERE t.station = s AND t.bucket = a.q AND t.board_kind = a.board_kind AND t.limit_set = a.limit_set;
  UPDATE line_stats_d t SET smr = a.smr, nmr = a.nmr
  FROM (SELECT d, board_kind, limit_set, array_agg(smr ORDER BY ch) AS smr, max(nmr) AS nmr
        FROM (SELECT date_bin('1 day', q.bucket, timestamptz '1970-01-01 00:00+00') AS d, q.board_kind, q.limit_set,
                     u.ch, sum(u.mr) AS smr, sum(q.nmr) AS nmr
              FROM line_stats_q q CROSS JOIN LATERAL unnest(q.smr) WITH ORDINALITY AS u(mr, ch)
              WHERE q.station = s AND q.bucket >= date_bin('1 day', lo, timestamptz '1970-01-01 00:00+00')
              GROUP BY 1, 2, 3, 4) x
        GROUP BY 1, 2, 3) a
  WHERE t.station = s AND t.bucket = a.d AND t.board_kind = a.board_kind AND t.limit_set = a.limit_set;
END
$$;

-- Adds the records received in [lo_at, hi_at) to the sums.
-- Written out here: the quarter-hour and day tables take the same statements (@ for q or d), and
-- the per-channel sums are 32 aggregates each rather than the arrays unnested, which would make
-- 32 rows of every record. Rows go in in bucket order, so that a range's rows share pages.
DO $do$
DECLARE
  stats text := $s$
    INSERT INTO line_stats_@ AS t (bucket, station, board_kind, limit_set, records, failed, fails, sx, sxx, smr, nmr)
    SELECT @, station, board_kind, limit_set, count(*), count(*) FILTER (WHERE NOT pass), FAILS, SX, SXX, SMR,
           count(prev)
    FROM r GROUP BY @, station, board_kind, limit_set ORDER BY 1, 2
    ON CONFLICT (bucket, station, board_kind, limit_set) DO UPDATE
      SET records = t.records + EXCLUDED.records, failed = t.failed + EXCLUDED.failed,
          fails = PLUS(fails), sx = PLUS(sx), sxx = PLUS(sxx), smr = PLUS(smr), nmr = t.nmr + EXCLUDED.nmr$s$;
  seq text := $s$
    INSERT INTO line_seq_@ AS t (bucket, station_db, station, records, min_seq, max_seq, ahead, ahead_max)
    SELECT @, station_db, station, count(*), min(local_seq), max(local_seq), count(*) FILTER (WHERE ahead),
           max(ahead_s) FILTER (WHERE ahead)
    FROM a GROUP BY 1, 2, 3
    ON CONFLICT (bucket, station_db, station) DO UPDATE
      SET records = t.records + EXCLUDED.records, min_seq = least(t.min_seq, EXCLUDED.min_seq),
          max_seq = greatest(t.max_seq, EXCLUDED.max_seq), ahead = t.ahead + EXCLUDED.ahead,
          ahead_max = greatest(t.ahead_max, EXCLUDED.ahead_max)$s$;
  cells text := $s$
    INSERT INTO line_cells_@ AS t (bucket, station, board_kind, page, cell_column, cell_row, records, failed)
    SELECT date_bin('1 @@', started_at, timestamptz '1970-01-01 00:00+00'), station, board_kind, page, cell_column,
           cell_row, count(*), count(*) FILTER (WHERE NOT pass)
    FROM r GROUP BY 1, 2, 3, 4, 5, 6 ORDER BY 1, 2
    ON CONFLICT (bucket, station, board_kind, page, cell_column, cell_row) DO UPDATE
      SET records = t.records + EXCLUDED.records, failed = t.failed + EXCLUDED.failed$s$;
  channels record;
  col text;
  body text;
BEGIN
  SELECT 'ARRAY[' || string_agg(format('count(*) FILTER (WHERE NOT pass AND (failing_channels >> %s) & 1 = 1)', i - 1), ', ')
           || ']' AS fails,
         'ARRAY[' || string_agg(format('sum(vals[%s]::float8)', i), ', ') || ']' AS sx,
         'ARRAY[' || string_agg(format('sum(vals[%1$s]::float8 * vals[%1$s]::float8)', i), ', ') || ']' AS sxx,
         'ARRAY[' || string_agg(format('coalesce(sum(abs(vals[%1$s]::float8 - prev[%1$s]::float8)), 0)', i), ', ')
           || ']' AS smr
    INTO channels
  FROM generate_series(1, 32) i;
  stats := replace(replace(replace(replace(stats, 'FAILS', channels.fails), 'SXX', channels.sxx), 'SX', channels.sx),
                   'SMR', channels.smr);
  FOREACH col IN ARRAY ARRAY['fails', 'sxx', 'sx', 'smr'] LOOP
    stats := replace(stats, format('PLUS(%s)', col),
                     (SELECT 'ARRAY[' || string_agg(format('t.%1$s[%2$s] + EXCLUDED.%1$s[%2$s]', col, i), ', ') || ']'
                      FROM generate_series(1, 32) i));
  END LOOP;
  body := format($f$
  -- One batch of a station at a time: the next one's first moving range needs this one's last record.
  INSERT INTO line_station_last (station) SELECT DISTINCT station FROM ROWS x ORDER BY 1
    ON CONFLICT DO NOTHING;
  PERFORM 1 FROM line_station_last WHERE station IN (SELECT station FROM ROWS x) ORDER BY station FOR UPDATE;
  SELECT array_agg(n.station), array_agg(n.lo) INTO late_station, late_from
  FROM (SELECT u.station, date_bin('15 minutes', min(u.started_at), timestamptz '1970-01-01 00:00+00') AS lo
        FROM ROWS u JOIN line_station_last l ON l.station = u.station
        GROUP BY u.station, l.started_at HAVING min(u.started_at) < l.started_at) n;

  WITH r AS (
    SELECT n.*, date_bin('15 minutes', n.started_at, timestamptz '1970-01-01 00:00+00') AS q,
           date_bin('1 day', n.started_at, timestamptz '1970-01-01 00:00+00') AS d,
           -- A late station's ranges are counted again below.
           CASE WHEN min(n.started_at) OVER (PARTITION BY n.station) < l.started_at THEN NULL
                ELSE coalesce(lag(n.vals) OVER (PARTITION BY n.station ORDER BY n.started_at), l.vals) END AS prev
    FROM ROWS n JOIN line_station_last l ON l.station = n.station),
  sq AS (%1$s),
  sd AS (%2$s),
  cq AS (
    INSERT INTO line_count_q AS t (bucket, station, board_kind, records, failed)
    SELECT q, station, board_kind, count(*), count(*) FILTER (WHERE NOT pass) FROM r GROUP BY 1, 2, 3
    ON CONFLICT (bucket, station, board_kind) DO UPDATE
      SET records = t.records + EXCLUDED.records, failed = t.failed + EXCLUDED.failed),
  ch AS (%5$s),
  cd AS (%6$s),
  a AS (
    SELECT q, d, station_db, station, local_seq, started_at > received_at + interval '1 minute' AS ahead,
           extract(epoch FROM started_at - received_at) AS ahead_s
    FROM r),
  qq AS (%3$s),
  qd AS (%4$s)
  UPDATE line_station_last l SET started_at = x.started_at, vals = x.vals
  FROM (SELECT DISTINCT ON (station) station, started_at, vals FROM ROWS y ORDER BY station, started_at DESC) x
  WHERE l.station = x.station AND (l.started_at IS NULL OR x.started_at > l.started_at);

  FOR i IN 1 .. coalesce(cardinality(late_station), 0) LOOP
    PERFORM line_rollup_redo(late_station[i], late_from[i], hi_at);
  END LOOP;
$f$, replace(stats, '@', 'q'), replace(stats, '@', 'd'), replace(seq, '@', 'q'), replace(seq, '@', 'd'),
     replace(replace(cells, '@@', 'hour'), '@', 'h'), replace(replace(cells, '@@', 'day'), '@', 'd'));
  EXECUTE format($f$
CREATE FUNCTION line_rollup_add(lo_at timestamptz, hi_at timestamptz) RETURNS void
-- Planned for each run's bounds: a plan for any bounds would read the whole table.
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, public SET plan_cache_mode = force_custom_plan AS $$
DECLARE
  late_station text[];
  late_from timestamptz[];
BEGIN
%s
END
$$
$f$, replace(body, 'ROWS', '(SELECT * FROM test_record WHERE received_at >= lo_at AND received_at < hi_at)'));
END
$do$;


-- Records received before `mark` are in the sums, none at or after it.
CREATE TABLE line_rollup_mark (
  one boolean PRIMARY KEY DEFAULT true CHECK (one),
  mark timestamptz NOT NULL
);

-- received_at grows with insert order, so a block range index finds the newest arrivals for
-- almost nothing on insert.
CREATE INDEX test_record_received_at ON test_record USING brin (received_at);

-- The latest watermark that no record still to commit can fall behind. received_at defaults to
-- clock_timestamp(), which is never before its transaction's start, so an open transaction holds
-- the mark at its start: one that has written (it holds an xid) or is running a statement (it may
-- have stamped a row and not taken its xid yet). The clock is read before the sessions are, so a
-- row stamped in between is later than the clock. Other roles' sessions show their start only to
-- a superuser or a member of pg_read_all_stats; without that the mark trails the clock by a minute,
-- and a transaction open longer than that may commit rows behind it.
CREATE FUNCTION line_rollup_horizon() RETURNS timestamptz
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, public AS $$
DECLARE
  clock timestamptz := clock_timestamp();
  oldest timestamptz;
BEGIN
  IF NOT (SELECT rolsuper FROM pg_roles WHERE rolname = current_user)
     AND NOT pg_has_role(current_user, 'pg_read_all_stats', 'USAGE') THEN
    RETURN clock - interval '60 seconds';
  END IF;
  SELECT min(xact_start) INTO oldest FROM pg_stat_activity
  WHERE pid <> pg_backend_pid() AND backend_type = 'client backend'
    AND (backend_xid IS NOT NULL OR state IN ('active', 'fastpath function call'));
  RETURN least(clock, oldest);
END
$$;

-- The records the sums do not hold yet, for the views. Run as its own query, planned for the mark's
-- value: a block range scan of the newest pages. In the calling statement's snapshot, so that its
-- mark is the one of the sums that statement reads.
CREATE FUNCTION line_unrolled() RETURNS SETOF test_record
LANGUAGE plpgsql STABLE SET search_path = pg_catalog, public AS $$
BEGIN
  RETURN QUERY EXECUTE 'SELECT * FROM public.test_record WHERE received_at >= $1'
    USING (SELECT mark FROM public.line_rollup_mark);
END
$$;

-- One run of the job: adds the records received from the mark up to the horizon, at most `span`
-- of them by received_at, and moves the mark, in one transaction; `behind`: the horizon is further.
-- The horizon is taken first, so the statements after it see every row stamped before it.
CREATE FUNCTION line_rollup_step(span interval, OUT added bigint, OUT behind boolean)
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, public SET plan_cache_mode = force_custom_plan AS $$
DECLARE
  top timestamptz := line_rollup_horizon();
  lo timestamptz;
  hi timestamptz;
BEGIN
  SELECT mark INTO lo FROM line_rollup_mark FOR UPDATE;
  hi := least(top, lo + span);
  added := 0;
  behind := hi < top;
  IF hi <= lo THEN
    RETURN;
  END IF;
  SELECT count(*) INTO added FROM test_record WHERE received_at >= lo AND received_at < hi;
  IF added > 0 THEN
    PERFORM line_rollup_add(lo, hi);
  END IF;
  UPDATE line_rollup_mark SET mark = hi;
END
$$;

-- Empties the sums and sets the mark before the oldest record, for the job to add them all up
-- again: after records were inserted with a received_at of their own, or changed by hand.
CREATE FUNCTION line_rollup_rebuild() RETURNS void
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, public AS $$
BEGIN
  PERFORM 1 FROM line_rollup_mark FOR UPDATE;
  DELETE FROM line_count_q;
  DELETE FROM line_stats_q;
  DELETE FROM line_stats_d;
  DELETE FROM line_cells_h;
  DELETE FROM line_cells_d;
  DELETE FROM line_seq_q;
  DELETE FROM line_seq_d;
  DELETE FROM line_station_last;
  UPDATE line_rollup_mark SET mark = least((SELECT min(received_at) FROM test_record), line_rollup_horizon());
END
$$;

-- The records already here are left to the job's first runs, a span at a time: adding up millions
-- of them in this transaction would hold the migration for minutes.
INSERT INTO line_rollup_mark (mark) VALUES (least((SELECT min(received_at) FROM test_record), line_rollup_horizon()));

-- The line stamps a record's arrival: a station that set received_at could put it behind the mark.
REVOKE INSERT ON test_record FROM vorlaine_station;
GRANT INSERT (record_uuid, started_at, ended_at, station_db, local_seq, station, board_kind, board_identity, page,
              cell_column, cell_row, pass, failing_channels, passes, vals, limit_set, config_hash)
  ON test_record TO vorlaine_station;

REVOKE ALL ON FUNCTION line_rollup_add(timestamptz, timestamptz) FROM PUBLIC;
REVOKE ALL ON FUNCTION line_rollup_redo(text, timestamptz, timestamptz) FROM PUBLIC;
REVOKE ALL ON FUNCTION line_rollup_horizon() FROM PUBLIC;
REVOKE ALL ON FUNCTION line_rollup_step(interval) FROM PUBLIC;
REVOKE ALL ON FUNCTION line_rollup_rebuild() FROM PUBLIC;
GRANT SELECT ON line_count_q, line_stats_q, line_stats_d, line_cells_h, line_cells_d, line_seq_q, line_seq_d,
  line_station_last, line_rollup_mark TO vorlaine_reader;
