-- Which log-in may write which station. Any member of vorlaine_station could otherwise insert records
-- and heartbeats under any name, and a station's tile and yield would show another's forgeries.
-- The schema's owner keeps this table: `vorlaine --line-add-station=NAME --role=ROLE` or plain SQL.
-- Station '*' lets a role write every name: a line whose stations share one log-in says so here.
CREATE TABLE line_station (
  station text NOT NULL,
  role name NOT NULL,
  PRIMARY KEY (station, role)
);

-- Each station store (station_db) belongs to the log-in that wrote it first: another may not put
-- records with that store's numbers before the real ones, which would then be dropped as copies.
CREATE TABLE line_station_store (
  station_db uuid PRIMARY KEY,
  role name NOT NULL,
  first_seen timestamptz NOT NULL DEFAULT now()
);

-- The log-in is session_user: a station cannot change it, where it can SET ROLE to its group.
-- A name not the log-in's own is refused with a message the station shows; a store of another
-- log-in too when `strict`, else (a heartbeat) it is only not written.
CREATE FUNCTION line_station_check(p_station text, p_station_db uuid, strict boolean) RETURNS boolean
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, public AS $$
DECLARE
  store_role name;
  -- The schema's owner, whom the row-level security leaves alone too, writes any station and claims
  -- no store. Asked only off the stations' path: this runs for every record.
  owner boolean := false;
BEGIN
  IF NOT EXISTS (SELECT 1 FROM line_station WHERE role = session_user AND station IN (p_station, '*')) THEN
    owner := session_user = (SELECT pg_get_userbyid(relowner) FROM pg_class WHERE oid = 'public.test_record'::regclass)
             OR (SELECT rolsuper FROM pg_roles WHERE rolname = session_user);
    IF owner THEN
      RETURN true;
    END IF;
    RAISE EXCEPTION 'log-in % may not write station "%"', session_user, p_station
      USING ERRCODE = 'insufficient_privilege',
            HINT = 'The schema''s owner binds a station to its log-in: vorlaine --line-add-station=NAME --role=ROLE';
  END IF;
  SELECT role INTO store_role FROM line_station_store WHERE station_db = p_station_db;
  IF NOT FOUND THEN
    INSERT INTO line_station_store (station_db, role) VALUES (p_station_db, session_user) ON CONFLICT DO NOTHING;
    SELECT role INTO store_role FROM line_station_store WHERE station_db = p_station_db;
  END IF;
  IF store_role = session_user THEN
    RETURN true;
  END IF;
  IF strict THEN
    RAISE EXCEPTION 'station store % belongs to another log-in than %', p_station_db, session_user
      USING ERRCODE = 'insufficient_privilege';
  END IF;
  RETURN false;
END
$$;

-- Every record keeps the log-in that inserted it; those from before this migration have none.
-- Stations' column grant leaves it out, so the default is all they can give.
ALTER TABLE test_record ADD COLUMN inserted_by name;
ALTER TABLE test_record ALTER COLUMN inserted_by SET DEFAULT current_user;

-- Row-level security: a station inserts only under its own names and stores, as itself. The owner
-- (the rollups' and partitions' functions) is not subject to it.
ALTER TABLE test_record ENABLE ROW LEVEL SECURITY;
CREATE POLICY test_record_read ON test_record FOR SELECT TO vorlaine_reader USING (true);
CREATE POLICY test_record_station ON test_record FOR INSERT TO vorlaine_station
  WITH CHECK (inserted_by = session_user AND line_station_check(station, station_db, true));

-- A heartbeat, like a record, only for a name and store of the log-in's own.
CREATE OR REPLACE FUNCTION line_heartbeat(p_station_db uuid, p_station text, p_state text, p_board_kind text,
                                          p_board_identity text, p_config_hash text, p_program_version text,
                                          p_backlog bigint, p_oldest_unsent timestamptz, p_quarantined bigint)
RETURNS boolean
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, public AS $$
BEGIN
  IF NOT public.line_station_check(p_station, p_station_db, false) THEN
    RETURN false;
  END IF;
  INSERT INTO public.station_status AS s (station_db, station_role, station, state, board_kind, board_identity,
                                          config_hash, program_version, backlog, oldest_unsent, quarantined)
  VALUES (p_station_db, session_user, p_station, p_state, p_board_kind, p_board_identity, p_config_hash,
          p_program_version, p_backlog, p_oldest_unsent, p_quarantined)
  ON CONFLICT (station_db) DO UPDATE
    SET station = EXCLUDED.station, state = EXCLUDED.state, board_kind = EXCLUDED.board_kind,
        board_identity = EXCLUDED.board_identity, config_hash = EXCLUDED.config_hash,
        program_version = EXCLUDED.program_version, backlog = EXCLUDED.backlog,
        oldest_unsent = EXCLUDED.oldest_unsent, quarantined = EXCLUDED.quarantined, updated_at = now()
    WHERE s.station_role = EXCLUDED.station_role;
  RETURN FOUND;
END
$$;

-- An existing line carries on: each name is bound to the log-in that wrote its newest status row,
-- and each store to the log-in of its status row.
INSERT INTO line_station (station, role)
SELECT DISTINCT ON (station) station, station_role FROM station_status ORDER BY station, updated_at DESC
ON CONFLICT DO NOTHING;
INSERT INTO line_station_store (station_db, role)
SELECT station_db, station_role FROM station_status ON CONFLICT DO NOTHING;

REVOKE ALL ON FUNCTION line_station_check(text, uuid, boolean) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION line_station_check(text, uuid, boolean) TO vorlaine_station;
GRANT SELECT ON line_station, line_station_store TO vorlaine_reader;
