-- Why the station's oldest quarantined record was refused, for the health view. Sent after each
-- heartbeat by stations that know it; a station writes only the status row it owns.
ALTER TABLE station_status ADD COLUMN quarantine_reason text;

CREATE FUNCTION line_quarantine_reason(p_station_db uuid, p_reason text) RETURNS boolean
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, public AS $$
BEGIN
  UPDATE public.station_status SET quarantine_reason = left(p_reason, 500)
  WHERE station_db = p_station_db AND station_role = session_user;
  RETURN FOUND;
END
$$;

REVOKE ALL ON FUNCTION line_quarantine_reason(uuid, text) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION line_quarantine_reason(uuid, text) TO vorlaine_station;
