-- Monthly partitions only where a station's clock can sensibly be: from two years back to two months
-- ahead. Any station log-in may ask for a partition, and every partition costs every view's planning
-- and a lock per query; a record outside the window is kept in the default partition, where the
-- health view lists it as a clock gone wrong.
CREATE TABLE test_record_default PARTITION OF test_record DEFAULT;

-- The first month of the window and the month after its last, for `now`.
CREATE FUNCTION line_partition_window(at_now timestamptz, OUT first timestamptz, OUT past timestamptz)
LANGUAGE sql STABLE AS $$
  SELECT (date_trunc('month', at_now AT TIME ZONE 'UTC') - interval '24 months') AT TIME ZONE 'UTC',
         (date_trunc('month', at_now AT TIME ZONE 'UTC') + interval '3 months') AT TIME ZONE 'UTC'
$$;

-- A month's partition, made by the first record that needs it inside the window. Records the default
-- partition already holds for that month (kept there while the month lay ahead of the window) move
-- into it: a partition cannot be made over rows of the default one.
CREATE OR REPLACE FUNCTION line_ensure_partition(at timestamptz) RETURNS void
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, public AS $$
DECLARE
  first timestamp := date_trunc('month', at AT TIME ZONE 'UTC');
  part text := format('test_record_%s', to_char(first, 'YYYY_MM'));
  w record := public.line_partition_window(now());
BEGIN
  IF to_regclass('public.' || part) IS NOT NULL OR at < w.first OR at >= w.past THEN
    RETURN;
  END IF;
  PERFORM pg_advisory_xact_lock(hashtext(part));
  IF to_regclass('public.' || part) IS NULL THEN
    CREATE TEMP TABLE line_moved (LIKE public.test_record) ON COMMIT DROP;
    WITH moved AS (DELETE FROM public.test_record_default
                   WHERE started_at >= first AT TIME ZONE 'UTC'
                     AND started_at < (first + interval '1 month') AT TIME ZONE 'UTC' RETURNING *)
    INSERT INTO pg_temp.line_moved SELECT * FROM moved;
    EXECUTE format('CREATE TABLE public.%I PARTITION OF public.test_record FOR VALUES FROM (%L) TO (%L)',
                   part, first AT TIME ZONE 'UTC', (first + interval '1 month') AT TIME ZONE 'UTC');
    INSERT INTO public.test_record SELECT * FROM pg_temp.line_moved;
    DROP TABLE pg_temp.line_moved;
  END IF;
END
$$;

-- A line that was given partitions outside the window folds them into the default partition.
DO $$
DECLARE
  p record;
  w record := line_partition_window(now());
BEGIN
  FOR p IN SELECT c.relname, to_date(substr(c.relname, 13), 'YYYY_MM')::timestamp AT TIME ZONE 'UTC' AS month
           FROM pg_inherits i JOIN pg_class c ON c.oid = i.inhrelid
           WHERE i.inhparent = 'public.test_record'::regclass AND c.relname ~ '^test_record_[0-9]{4}_[0-9]{2}$'
  LOOP
    CONTINUE WHEN p.month >= w.first AND p.month < w.past;
    EXECUTE format('ALTER TABLE public.test_record DETACH PARTITION public.%I', p.relname);
    EXECUTE format('INSERT INTO public.test_record SELECT * FROM public.%I', p.relname);
    EXECUTE format('DROP TABLE public.%I', p.relname);
  END LOOP;
END
$$;

REVOKE ALL ON FUNCTION line_ensure_partition(timestamptz) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION line_ensure_partition(timestamptz) TO vorlaine_station;
GRANT SELECT ON test_record_default TO vorlaine_reader;
