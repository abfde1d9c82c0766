-- A station's clock against the line's. The status tiles judge a station by when its records
-- arrive, not by its own stamps; the clock each heartbeat carries gives the offset the tile shows.
ALTER TABLE station_status ADD COLUMN clock_offset_s double precision;

-- The heartbeat with the station's clock. Stations without it keep calling the one of ten
-- arguments, which leaves the offset as it was.
CREATE FUNCTION line_heartbeat(p_station_db uuid, p_station text, p_state text, p_board_kind text,
                               p_board_identity text, p_config_hash text, p_program_version text,
                               p_backlog bigint, p_oldest_unsent timestamptz, p_quarantined bigint,
                               p_station_clock timestamptz)
RETURNS boolean
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, public AS $$
BEGIN
  IF NOT public.line_heartbeat(p_station_db, p_station, p_state, p_board_kind, p_board_identity, p_config_hash,
                               p_program_version, p_backlog, p_oldest_unsent, p_quarantined) THEN
    RETURN false;
  END IF;
  UPDATE public.station_status SET clock_offset_s = extract(epoch FROM p_station_clock - clock_timestamp())
  WHERE station_db = p_station_db;
  RETURN true;
END
$$;

-- The newest arrival per station, for its tile.
CREATE INDEX test_record_station_received ON test_record (station, received_at);
-- Records stamped more than 5 minutes ahead of their arrival or more than a day behind it: few on a
-- sound line, so the index is small and the health view and tiles find them without a scan.
CREATE INDEX test_record_clock_off ON test_record (station, received_at)
  WHERE started_at - received_at > interval '5 minutes' OR started_at - received_at < interval '-1 day';

-- The records received in [lo, hi) stamped that far off, per station, for the health view. A function
-- so that it runs without parallel workers: the planner cannot tell how few such records there are, and
-- starting workers for none cost 60-90 ms where the scan takes under one.
CREATE FUNCTION line_clock_skew(lo timestamptz, hi timestamptz)
RETURNS TABLE (station text, ahead bigint, max_ahead_s numeric, behind bigint, max_behind_s numeric)
LANGUAGE sql STABLE SET max_parallel_workers_per_gather = 0 AS $$
  SELECT station, count(*) FILTER (WHERE started_at - received_at > interval '5 minutes'),
         max(extract(epoch FROM started_at - received_at)) FILTER (WHERE started_at - received_at > interval '5 minutes'),
         count(*) FILTER (WHERE started_at - received_at < interval '-1 day'),
         max(extract(epoch FROM received_at - started_at)) FILTER (WHERE started_at - received_at < interval '-1 day')
  FROM public.test_record
  WHERE received_at >= lo AND received_at < hi
    AND (started_at - received_at > interval '5 minutes' OR started_at - received_at < interval '-1 day')
  GROUP BY station
$$;

REVOKE ALL ON FUNCTION line_heartbeat(uuid, text, text, text, text, text, text, bigint, timestamptz, bigint, timestamptz)
  FROM PUBLIC;
GRANT EXECUTE ON FUNCTION line_heartbeat(uuid, text, text, text, text, text, text, bigint, timestamptz, bigint, timestamptz)
  TO vorlaine_station;
GRANT EXECUTE ON FUNCTION line_clock_skew(timestamptz, timestamptz) TO vorlaine_reader;
