// A server archive's schema and its opening. The schema is brought up to
// date by a numbered table of steps, each in a transaction of its own under
// the archive's advisory lock, so that two stations that open an old
// archive at once upgrade it once, and a step that fails leaves the
// archive as the step before left it.
#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

#include "archive/pg_archive.h"
#include "archive/pg_server.h"
#include "archive/server_name.h"
#include "archive/value_rules.h"
#include "decoder/channel_catalogue.h"
#include "decoder/printable_text.h"

namespace tz4::pg {
namespace {

// The SQL of each step of the schema, by the version it brings the archive
// to.
const char* const kStepSql[] = {
    "CREATE TABLE station("
    " id integer GENERATED ALWAYS AS IDENTITY PRIMARY KEY,"
    " name text NOT NULL UNIQUE);"
    "CREATE TABLE log("
    " id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,"
    " station_id integer NOT NULL REFERENCES station(id),"
    " path text NOT NULL,"
    " named boolean NOT NULL,"
    " imported_unix_ms bigint NOT NULL,"
    " beacons bigint NOT NULL);"
    "CREATE UNIQUE INDEX log_by_path ON log(station_id, path) WHERE named;"
    "CREATE TABLE beacon("
    " id bigint PRIMARY KEY,"
    " data bytea NOT NULL UNIQUE CHECK (length(data) = 128),"
    " received_unix_ms bigint,"
    " sequence integer NOT NULL,"
    " date_time text NOT NULL,"
    " error_code smallint NOT NULL,"
    " error_address text NOT NULL);"
    "CREATE INDEX beacon_by_time ON beacon(received_unix_ms, id);"
    "CREATE TABLE reception("
    " beacon_id bigint NOT NULL,"
    " log_id bigint NOT NULL,"
    " count bigint NOT NULL,"
    " first_number bigint NOT NULL,"
    " received_unix_ms bigint,"
    " PRIMARY KEY(beacon_id, log_id));"
    "CREATE INDEX reception_by_log ON reception(log_id);"
    "CREATE TABLE channel("
    " channel smallint PRIMARY KEY,"
    " name text NOT NULL,"
    " unit text NOT NULL);"
    "CREATE TABLE value_chunk("
    " channel smallint NOT NULL,"
    " first_beacon_id bigint NOT NULL,"
    " beacons integer NOT NULL,"
    " \"values\" double precision[] NOT NULL,"
    " PRIMARY KEY(channel, first_beacon_id));"
    "ALTER TABLE value_chunk ALTER COLUMN \"values\" SET STORAGE EXTERNAL;"
    "CREATE TABLE time_chunk("
    " first_beacon_id bigint PRIMARY KEY,"
    " beacons integer NOT NULL,"
    " received_unix_ms bigint[] NOT NULL);"
    "ALTER TABLE time_chunk ALTER COLUMN received_unix_ms SET STORAGE EXTERNAL;"
    "CREATE TABLE tz4_archive(application text NOT NULL, version integer NOT NULL);"
    "INSERT INTO tz4_archive VALUES('tz4-decode archive', 0);",

    "CREATE VIEW channel_value AS"
    " SELECT b.id AS beacon_id, b.received_unix_ms,"
    " to_timestamp(b.received_unix_ms / 1000.0) AS received,"
    " v.channel, c.name, c.unit, u.value"
    " FROM value_chunk v"
    " CROSS JOIN LATERAL unnest(v.\"values\") WITH ORDINALITY AS u(value, k)"
    " JOIN beacon b ON b.id = v.first_beacon_id + u.k - 1"
    " JOIN channel c ON c.channel = v.channel;",

    // Before PackChunks: the new columns beside the arrays, kept
    // uncompressed (doubles do not compress, and a trend reads them whole).
    "DROP VIEW channel_value;"
    "ALTER TABLE value_chunk ADD COLUMN packed bytea, ADD COLUMN checksum bigint,"
    " ALTER COLUMN packed SET STORAGE EXTERNAL;"
    "ALTER TABLE time_chunk ADD COLUMN times bytea, ADD COLUMN checksum bigint,"
    " ALTER COLUMN times SET STORAGE EXTERNAL;",
};

// After PackChunks has filled the new columns: the arrays go, and the view
// reads the bytes through a function that unpacks a chunk's little-endian
// IEEE 754 doubles with plain SQL arithmetic (no extension needed). Its
// variable holds the chunk fetched once: get_byte on the column itself
// would fetch the whole chunk again for every byte.
constexpr const char* kPackedSchema =
    "ALTER TABLE value_chunk DROP COLUMN \"values\";"
    "ALTER TABLE value_chunk RENAME COLUMN packed TO \"values\";"
    "ALTER TABLE value_chunk ALTER COLUMN \"values\" SET NOT NULL,"
    " ALTER COLUMN checksum SET NOT NULL;"
    "ALTER TABLE time_chunk DROP COLUMN received_unix_ms;"
    "ALTER TABLE time_chunk ALTER COLUMN times SET NOT NULL, ALTER COLUMN checksum SET NOT NULL;"
    "CREATE FUNCTION tz4_chunk_values(chunk bytea)"
    " RETURNS TABLE(k integer, value double precision)"
    " LANGUAGE plpgsql IMMUTABLE STRICT PARALLEL SAFE AS $$\n"
    "DECLARE\n"
    "  bytes bytea := chunk || ''::bytea;\n"
    "BEGIN\n"
    "  RETURN QUERY SELECT w.i, CASE\n"
    "    WHEN w.e = 2047 AND w.m <> 0 THEN 'NaN'::float8\n"
    "    WHEN w.e = 2047 THEN CASE WHEN w.s THEN '-Infinity'::float8 ELSE 'Infinity'::float8 END\n"
    "    WHEN w.e = 0 THEN CASE WHEN w.s THEN -1::float8 ELSE 1::float8 END\n"
    "      * (w.m * 2::float8 ^ -1074)\n"
    "    ELSE CASE WHEN w.s THEN -1::float8 ELSE 1::float8 END\n"
    "      * ((w.m + 4503599627370496)::float8 * 2::float8 ^ (w.e - 1075))\n"
    "  END\n"
    "  FROM (SELECT i, get_byte(bytes, 8 * i + 7) >= 128 AS s,\n"
    "    (get_byte(bytes, 8 * i + 7) & 127) * 16 + (get_byte(bytes, 8 * i + 6) >> 4) AS e,\n"
    "    ((get_byte(bytes, 8 * i + 6) & 15)::bigint << 48)\n"
    "    | (get_byte(bytes, 8 * i + 5)::bigint << 40) | (get_byte(bytes, 8 * i + 4)::bigint << "
    "32)\n"
    "    | (get_byte(bytes, 8 * i + 3)::bigint << 24) | (get_byte(bytes, 8 * i + 2)::bigint << "
    "16)\n"
    "    | (get_byte(bytes, 8 * i + 1)::bigint << 8) | get_byte(bytes, 8 * i)::bigint AS m\n"
    "    FROM generate_series(0, length(bytes) / 8 - 1) AS i) w;\n"
    "END $$;"
    "CREATE VIEW channel_value AS"
    " SELECT b.id AS beacon_id, b.received_unix_ms,"
    " to_timestamp(b.received_unix_ms / 1000.0) AS received,"
    " v.channel, c.name, c.unit, u.value"
    " FROM value_chunk v"
    " CROSS JOIN LATERAL tz4_chunk_values(v.\"values\") AS u"
    " JOIN beacon b ON b.id = v.first_beacon_id + u.k"
    " JOIN channel c ON c.channel = v.channel;";

// time through a cursor, which sees the table as it was before the first
// write. Empty when done; else why not (a damaged chunk, or the server's
// message).
std::string PackChunks(Connection& conn) {
  struct Pass {
    const char* declare;
    const char* write;
    bool times;
  };
  const Pass passes[] = {
      {"DECLARE old_chunks NO SCROLL CURSOR FOR"
       " SELECT channel, first_beacon_id, beacons, \"values\" FROM value_chunk",
       "UPDATE value_chunk SET packed = $3, checksum = $4"
       " WHERE channel = $1 AND first_beacon_id = $2",
       false},
      {"DECLARE old_chunks NO SCROLL CURSOR FOR"
       " SELECT -2, first_beacon_id, beacons, received_unix_ms FROM time_chunk",
       "UPDATE time_chunk SET times = $2, checksum = $3 WHERE first_beacon_id = $1", true},
  };
  std::vector<double> values;
  std::vector<std::int64_t> times;
  std::vector<std::uint8_t> packed;
  for (const Pass& pass : passes) {
    if (!conn.Exec(pass.declare).ok()) return conn.Message();
    while (true) {
      Result rows = conn.Exec("FETCH 256 FROM old_chunks", {}, true);
      if (!rows.ok()) return conn.Message();
      if (rows.rows() == 0) break;
      for (int r = 0; r < rows.rows(); ++r) {
        const auto channel = static_cast<int>(rows.integer(r, 0));
        const std::int64_t first = rows.integer(r, 1);
        const std::int64_t beacons = rows.integer(r, 2);
        const bool read =
            pass.times
                ? ChunkTimes(rows, r, 3, kPackedVersion - 1, first, beacons, times)
                : ChunkValues(rows, r, 3, kPackedVersion - 1, channel, first, beacons, values);
        if (!read) {
          return "the " + std::string(pass.times ? "time" : "value") + " chunk from beacon " +
                 std::to_string(first) + " is damaged";
        }
        if (pass.times) {
          PackHashes(times, packed);
        } else {
          PackValues(values, packed);
        }
        std::vector<Param> params{
            Text(std::to_string(channel)), Text(std::to_string(first)), Bytes(packed),
            Text(std::to_string(ChunkChecksum(channel, first, beacons, packed)))};
        if (pass.times) params.erase(params.begin());  // a time chunk has no channel column
        if (!conn.Exec(pass.write, params).ok()) {
          return conn.Message();
        }
      }
    }
    if (!conn.Exec("CLOSE old_chunks").ok()) return conn.Message();
  }
  return {};
}

// The channel table's rows, as the window and the report name them.
std::string FillChannelTable(Connection& conn) {
  ChannelCatalogue catalogue;
  BuildChannelCatalogue(catalogue);
  for (int i = 0; i < kChannelCount; ++i) {
    const ChannelEntry& entry = catalogue[i];
    if (!conn.Exec("INSERT INTO channel(channel, name, unit) VALUES($1, $2, $3)",
                   {std::to_string(i), entry.Name, entry.Unit})
             .ok()) {
      return conn.Message();
    }
  }
  return {};
}

// Version 4: what a station may do, enforced by the server. A role bound
// to one station (station_role, by --grant-station) adds beacons, its own
// logs and their receptions, and lowers a beacon's time to one its own
// reception gives; row-level security keeps it off every other station's
// logs and receptions, triggers keep it from raising a time or writing a
// time chunk that does not say its beacons' times, and it is granted no
// DELETE but of its own receptions, no TRUNCATE, and no write at all to the
// schema's own tables (it owns none, so it drops none). The archive's owner
// is not bound by any of it: it owns the tables.
constexpr const char* kStationRightsSql =
    "CREATE TABLE station_role("
    " role name PRIMARY KEY,"
    " station_id integer NOT NULL REFERENCES station(id));"
    "CREATE FUNCTION tz4_bound_station() RETURNS integer LANGUAGE sql STABLE AS"
    " 'SELECT station_id FROM station_role WHERE role = current_user';"
    // A beacon's time only ever goes down, and for a station only to a time
    // one of its own receptions gives; nothing else of a beacon changes.
    "CREATE FUNCTION tz4_beacon_retimed() RETURNS trigger LANGUAGE plpgsql AS $$\n"
    "BEGIN\n"
    "  IF NEW.id <> OLD.id OR NEW.data <> OLD.data OR NEW.sequence <> OLD.sequence\n"
    "     OR NEW.date_time <> OLD.date_time OR NEW.error_code <> OLD.error_code\n"
    "     OR NEW.error_address <> OLD.error_address THEN\n"
    "    RAISE EXCEPTION 'a beacon archived is never changed, only given an earlier time';\n"
    "  END IF;\n"
    "  IF NEW.received_unix_ms IS NULL OR (OLD.received_unix_ms IS NOT NULL\n"
    "     AND NEW.received_unix_ms >= OLD.received_unix_ms) THEN\n"
    "    RAISE EXCEPTION 'a beacon''s time is only ever made earlier';\n"
    "  END IF;\n"
    "  IF tz4_bound_station() IS NOT NULL AND NOT EXISTS (SELECT 1 FROM reception r\n"
    "     JOIN log l ON l.id = r.log_id WHERE r.beacon_id = NEW.id\n"
    "     AND r.received_unix_ms = NEW.received_unix_ms\n"
    "     AND l.station_id = tz4_bound_station()) THEN\n"
    "    RAISE EXCEPTION 'a station gives a beacon only a time it received it at';\n"
    "  END IF;\n"
    "  RETURN NEW;\n"
    "END $$;"
    "CREATE TRIGGER beacon_retimed BEFORE UPDATE ON beacon"
    " FOR EACH ROW EXECUTE FUNCTION tz4_beacon_retimed();"
    // A time chunk says exactly its beacons' times, packed as the program
    // packs them (8 bytes a beacon, little-endian, -1 for none).
    "CREATE FUNCTION tz4_le8(x bigint) RETURNS bytea LANGUAGE sql IMMUTABLE STRICT AS $$\n"
    "  SELECT substring(b FROM 8 FOR 1) || substring(b FROM 7 FOR 1) || substring(b FROM 6 FOR 1)\n"
    "    || substring(b FROM 5 FOR 1) || substring(b FROM 4 FOR 1) || substring(b FROM 3 FOR 1)\n"
    "    || substring(b FROM 2 FOR 1) || substring(b FROM 1 FOR 1)\n"
    "  FROM (SELECT int8send(x) AS b) s $$;"
    "CREATE FUNCTION tz4_time_chunk_written() RETURNS trigger LANGUAGE plpgsql AS $$\n"
    "BEGIN\n"
    "  IF NEW.times IS DISTINCT FROM (SELECT string_agg(tz4_le8(coalesce(b.received_unix_ms, "
    "-1)),\n"
    "     ''::bytea ORDER BY b.id) FROM beacon b WHERE b.id >= NEW.first_beacon_id\n"
    "     AND b.id < NEW.first_beacon_id + NEW.beacons) THEN\n"
    "    RAISE EXCEPTION 'a time chunk says its beacons'' times, and no other';\n"
    "  END IF;\n"
    "  RETURN NEW;\n"
    "END $$;"
    "CREATE TRIGGER time_chunk_written BEFORE INSERT OR UPDATE ON time_chunk"
    " FOR EACH ROW EXECUTE FUNCTION tz4_time_chunk_written();"
    // Everyone reads everything; a station writes only its own logs and
    // their receptions.
    "ALTER TABLE log ENABLE ROW LEVEL SECURITY;"
    "CREATE POLICY log_read ON log FOR SELECT USING (true);"
    "CREATE POLICY log_own_added ON log FOR INSERT"
    " WITH CHECK (station_id = tz4_bound_station());"
    "CREATE POLICY log_own_changed ON log FOR UPDATE USING (station_id = tz4_bound_station())"
    " WITH CHECK (station_id = tz4_bound_station());"
    "ALTER TABLE reception ENABLE ROW LEVEL SECURITY;"
    "CREATE POLICY reception_read ON reception FOR SELECT USING (true);"
    "CREATE POLICY reception_own_added ON reception FOR INSERT WITH CHECK (log_id IN"
    " (SELECT id FROM log WHERE station_id = tz4_bound_station()));"
    "CREATE POLICY reception_own_changed ON reception FOR UPDATE USING (log_id IN"
    " (SELECT id FROM log WHERE station_id = tz4_bound_station())) WITH CHECK (log_id IN"
    " (SELECT id FROM log WHERE station_id = tz4_bound_station()));"
    "CREATE POLICY reception_own_replaced ON reception FOR DELETE USING (log_id IN"
    " (SELECT id FROM log WHERE station_id = tz4_bound_station()));"
    // The owner's commands: a role bound to a station with what a station
    // needs, and a reader. Names reach the GRANTs quoted by format's %I.
    "CREATE FUNCTION tz4_grant_station(who name, station_name text) RETURNS void"
    " LANGUAGE plpgsql AS $$\n"
    "DECLARE\n"
    "  schema name := current_schema();\n"
    "BEGIN\n"
    "  PERFORM tz4_grant_reader(who);\n"
    "  INSERT INTO station(name) VALUES(station_name) ON CONFLICT (name) DO NOTHING;\n"
    "  INSERT INTO station_role(role, station_id) SELECT who, id FROM station\n"
    "    WHERE name = station_name\n"
    "    ON CONFLICT (role) DO UPDATE SET station_id = EXCLUDED.station_id;\n"
    "  EXECUTE format('GRANT TEMPORARY ON DATABASE %I TO %I', current_database(), who);\n"
    "  EXECUTE format('GRANT INSERT ON %I.beacon, %I.log, %I.reception, %I.value_chunk,'\n"
    "    ' %I.time_chunk TO %I', schema, schema, schema, schema, schema, who);\n"
    "  EXECUTE format('GRANT UPDATE (received_unix_ms) ON %I.beacon TO %I', schema, who);\n"
    "  EXECUTE format('GRANT UPDATE (times, checksum) ON %I.time_chunk TO %I', schema, who);\n"
    "  EXECUTE format('GRANT UPDATE (imported_unix_ms, beacons) ON %I.log TO %I', schema, who);\n"
    "  EXECUTE format('GRANT UPDATE (count, first_number, received_unix_ms), DELETE'\n"
    "    ' ON %I.reception TO %I', schema, who);\n"
    "  EXECUTE format('GRANT USAGE ON ALL SEQUENCES IN SCHEMA %I TO %I', schema, who);\n"
    "END $$;"
    "CREATE FUNCTION tz4_grant_reader(who name) RETURNS void LANGUAGE plpgsql AS $$\n"
    "BEGIN\n"
    "  EXECUTE format('GRANT CONNECT ON DATABASE %I TO %I', current_database(), who);\n"
    "  EXECUTE format('GRANT USAGE ON SCHEMA %I TO %I', current_schema(), who);\n"
    "  EXECUTE format('GRANT SELECT ON tz4_archive, station, station_role, log, beacon,'\n"
    "    ' reception, channel, value_chunk, time_chunk, channel_value TO %I', who);\n"
    "END $$;"
    "REVOKE EXECUTE ON FUNCTION tz4_grant_station(name, text), tz4_grant_reader(name)"
    " FROM PUBLIC;";

// Version 5: a station's value chunks say what their beacons' bytes say.
// Each channel's rule (see value_rules.h) is a row of value_rule, learnt
// from the decoder when the step runs: for a value of one or two bytes,
// the value of every key those bytes make (256 or 65,536 of them, packed
// as a chunk packs values); for one of three bytes, the integer and its
// scale. A chunk a station writes is made again from its beacons' bytes and
// refused unless it is the same bytes. Its values are gathered from the
// beacons in id order as the primary key's index gives them, in a subquery
// whose ORDER BY the server keeps (no sort then): string_agg(... ORDER BY
// id) sorted every chunk again, which made a station's import four and a
// half times as slow as the owner's. The owner's writes are not checked: it
// owns the tables, and it writes values that are not a decoding (an older
// archive's, a test's). Everyone may read the rules: they are the beacon
// layout, no secret.
constexpr const char* kValueRulesSql =
    "CREATE TABLE value_rule("
    " channel smallint PRIMARY KEY,"
    " by_key bytea CHECK (length(by_key) IN (2048, 524288)),"
    " offset1 smallint NOT NULL, offset2 smallint, offset3 smallint,"
    " mask1 smallint NOT NULL, mask2 smallint, mask3 smallint,"
    " signed boolean NOT NULL,"
    " scale double precision NOT NULL);"
    "ALTER TABLE value_rule ALTER COLUMN by_key SET STORAGE EXTERNAL;"
    "GRANT SELECT ON value_rule TO PUBLIC;"
    "CREATE FUNCTION tz4_value_chunk_written() RETURNS trigger LANGUAGE plpgsql AS $$\n"
    "DECLARE\n"
    "  r value_rule;\n"
    "  first bigint := NEW.first_beacon_id;\n"
    "  last bigint := NEW.first_beacon_id + NEW.beacons;\n"
    "  keys bytea;\n"
    "  width integer;\n"
    "  expected bytea;\n"
    "BEGIN\n"
    "  IF tz4_bound_station() IS NULL THEN\n"
    "    RETURN NEW;\n"
    "  END IF;\n"
    "  SELECT * INTO r FROM value_rule WHERE channel = NEW.channel;\n"
    // Fetched once here, not once a value. (SQL's |, & and << bind
    // alike, from the left: hence the parentheses.)
    "  keys := r.by_key || ''::bytea;\n"
    "  IF r.by_key IS NOT NULL AND r.offset2 IS NULL THEN\n"
    "    SELECT string_agg(v, ''::bytea) INTO expected FROM (SELECT\n"
    "      substring(keys FROM (get_byte(b.data, r.offset1) & r.mask1) * 8 + 1 FOR 8) AS v\n"
    "      FROM beacon b WHERE b.id >= first AND b.id < last ORDER BY b.id) s;\n"
    "  ELSIF r.by_key IS NOT NULL THEN\n"
    "    SELECT string_agg(v, ''::bytea) INTO expected FROM (SELECT\n"
    "      substring(keys FROM ((get_byte(b.data, r.offset1) & r.mask1)\n"
    "        | ((get_byte(b.data, r.offset2) & r.mask2) << 8)) * 8 + 1 FOR 8) AS v\n"
    "      FROM beacon b WHERE b.id >= first AND b.id < last ORDER BY b.id) s;\n"
    "  ELSIF r.channel IS NOT NULL THEN\n"
    "    width := 8 * (1 + (r.offset2 IS NOT NULL)::integer + (r.offset3 IS NOT NULL)::integer);\n"
    // float8send gives the value's bytes big-endian; a chunk holds them
    // little-endian.
    "    SELECT string_agg(substring(e FROM 8 FOR 1) || substring(e FROM 7 FOR 1)\n"
    "      || substring(e FROM 6 FOR 1) || substring(e FROM 5 FOR 1)\n"
    "      || substring(e FROM 4 FOR 1) || substring(e FROM 3 FOR 1)\n"
    "      || substring(e FROM 2 FOR 1) || substring(e FROM 1 FOR 1), ''::bytea)\n"
    "    INTO expected\n"
    "    FROM (SELECT float8send((CASE\n"
    "      WHEN r.signed AND n >= 1::bigint << (width - 1) THEN n - (1::bigint << width)\n"
    "      ELSE n END)::double precision * r.scale) AS e\n"
    "      FROM (SELECT b.id, (get_byte(b.data, r.offset1) & r.mask1)::bigint\n"
    "        | coalesce((get_byte(b.data, r.offset2) & r.mask2)::bigint << 8, 0)\n"
    "        | coalesce((get_byte(b.data, r.offset3) & r.mask3)::bigint << 16, 0) AS n\n"
    "        FROM beacon b WHERE b.id >= first AND b.id < last ORDER BY b.id) i) s;\n"
    "  END IF;\n"
    "  IF expected IS NULL OR length(NEW.\"values\") <> 8 * NEW.beacons\n"
    "     OR NEW.\"values\" <> expected THEN\n"
    "    RAISE EXCEPTION 'a value chunk says its beacons'' values as their bytes give them,"
    " and no other';\n"
    "  END IF;\n"
    "  RETURN NEW;\n"
    "END $$;"
    "CREATE TRIGGER value_chunk_written BEFORE INSERT OR UPDATE ON value_chunk"
    " FOR EACH ROW EXECUTE FUNCTION tz4_value_chunk_written();";

// The value of every key a rule of one or two bytes reads (the first byte
// the low one of the key), as the rule gives it; empty for three bytes.
std::vector<double> ValuesByKey(const ValueRule& rule) {
  if (!rule.by_count.empty()) return rule.by_count;
  if (rule.bytes() != 2) return {};
  std::vector<double> values(1 << 16);
  std::array<std::uint8_t, kInfoBytes> info{};
  for (std::size_t key = 0; key < values.size(); ++key) {
    info[static_cast<std::size_t>(rule.offsets[0])] = static_cast<std::uint8_t>(key & 0xFF);
    info[static_cast<std::size_t>(rule.offsets[1])] = static_cast<std::uint8_t>(key >> 8);
    values[key] = ApplyValueRule(rule, info);
  }
  return values;
}

// Version 5, after its SQL: the rules, learnt from the decoder. An unused
// part goes as -1 (no keys as no bytes) and is NULL there.
std::string FillValueRules(Connection& conn) {
  std::array<ValueRule, kChannelCount> rules;
  std::string why;
  if (!LearnValueRules(rules, why)) return "the server cannot check the values: " + why;
  std::vector<std::uint8_t> by_key;
  for (int c = 0; c < kChannelCount; ++c) {
    const ValueRule& rule = rules[static_cast<std::size_t>(c)];
    PackValues(ValuesByKey(rule), by_key);
    std::vector<Param> params{Text(std::to_string(c)), Bytes(by_key)};
    for (const auto& part : {rule.offsets, rule.masks}) {
      for (std::size_t i = 0; i < part.size(); ++i) {
        params.push_back(Text(std::to_string(rule.offsets[i] < 0 ? -1 : part[i])));
      }
    }
    params.push_back(Text(rule.is_signed ? "true" : "false"));
    // The shortest text that reads back as the same double.
    char scale[32];
    const auto written = std::to_chars(scale, scale + sizeof scale, rule.scale);
    params.push_back(Text(std::string(scale, written.ptr)));
    if (!conn.Exec("INSERT INTO value_rule VALUES($1, NULLIF($2::bytea, ''::bytea),"
                   " $3, NULLIF($4::smallint, -1), NULLIF($5::smallint, -1),"
                   " $6, NULLIF($7::smallint, -1), NULLIF($8::smallint, -1), $9, $10)",
                   params)
             .ok()) {
      return conn.Message();
    }
  }
  return {};
}

// Version 3, after its SQL: the chunks repacked, then the arrays dropped.
std::string PackAndDropArrays(Connection& conn) {
  std::string why = PackChunks(conn);
  if (why.empty() && !conn.Script(kPackedSchema).ok()) why = conn.Message();
  return why;
}

// One step of the schema: its SQL, then what it does beyond SQL (empty
// when done, else why not).
struct Step {
  int to;  // the version it brings the archive to
  const char* sql;
  std::string (*then)(Connection& conn);
};

// Version 1: the tables; version 2: the view that gives the values to
// plain SQL; version 3: the chunks as packed bytes; version 4: what a
// station may do; version 5: a station's values checked against its bytes.
const Step kSteps[] = {
    {1, kStepSql[0], FillChannelTable},  {2, kStepSql[1], nullptr},
    {3, kStepSql[2], PackAndDropArrays}, {4, kStationRightsSql, nullptr},
    {5, kValueRulesSql, FillValueRules},
};
static_assert(std::size(kSteps) == kSchemaVersion);

// What the database holds: our version (0 when it holds nothing at all, -1
// when it holds tables that are not an archive), read at one moment.
struct Found {
  bool read = false;
  int version = -1;
  std::string application;
};

Found Inspect(Connection& conn) {
  Found found;
  // From pg_class itself, read at one moment: a name looked up through the
  // server's catalogue cache may still miss a table another session has
  // committed while this one waited for the lock.
  Result objects = conn.Exec(
      "SELECT count(*) FILTER (WHERE c.relname = 'tz4_archive'), count(*)"
      " FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace"
      " WHERE n.nspname = current_schema()"
      " AND c.relkind IN ('r', 'v', 'm', 'p', 'f', 'S')");
  if (!objects.ok()) return found;
  if (objects.text(0, 0) != "0") {
    Result row = conn.Exec("SELECT application, version::bigint FROM tz4_archive", {}, true);
    if (!row.ok()) return found;
    found.read = true;
    if (row.rows() == 1 && row.text(0, 0) == kApplication) {
      found.version = static_cast<int>(
          std::clamp<std::int64_t>(row.integer(0, 1), -1, std::numeric_limits<int>::max()));
    }
    return found;
  }
  // No mark: ours to create only when the schema holds nothing.
  found.read = true;
  found.version = objects.text(0, 1) == "0" ? 0 : -1;
  return found;
}

// Runs the step from version `from` under the lock; empty when done, else
// why not.
std::string RunStep(Connection& conn, int from) {
  const Step& step = kSteps[from];
  if (!conn.Script(step.sql).ok()) return conn.Message();
  if (step.then != nullptr) {
    std::string why = step.then(conn);
    if (!why.empty()) return why;
  }
  if (!conn.Exec("UPDATE tz4_archive SET version = $1", {std::to_string(step.to)}).ok()) {
    return conn.Message();
  }
  return {};
}

}  // namespace

bool PgArchive::Fail(std::string_view doing) {
  problem_ = "The archive " + name_ + " could not be " + std::string(doing) + ": " +
             conn_->Message() + ".";
  return false;
}

std::unique_ptr<ArchiveImport> PgArchive::BeginImport(const ArchiveLogName& log,
                                                      ArchiveImportKind kind) {
  if (read_only_) {
    problem_ = "The archive " + name_ + " was opened for reading; it takes no log.";
    return nullptr;
  }
  if (importing_) {
    problem_ = "The archive " + name_ + " is already taking another log.";
    return nullptr;
  }
  auto import = StartImport(*this, log, kind);
  if (import) importing_ = true;
  return import;
}

}  // namespace tz4::pg

namespace tz4 {

int PostgresArchiveVersion() { return pg::kSchemaVersion; }

ArchiveOpening OpenPostgresArchive(const std::string& conninfo, ArchiveAccess access,
                                   const std::string& station) {
  using namespace pg;
  ArchiveOpening opening;
  const std::string name = QuotedPath(ServerNameForDisplay(conninfo));
  const auto refuse = [&](std::string why) {
    opening.problem = "The archive " + name + " " + why;
    return std::move(opening);
  };
  std::string why;
  std::unique_ptr<Connection> conn = Connection::Open(conninfo, why);
  if (!conn) return refuse("cannot be reached: " + why + ".");
  // A log's beacons are grouped, joined and sorted in this session's
  // memory rather than in files: the temporary tables of a large log hold
  // some 100 MB.
  if (!conn->Set("temp_buffers", "256MB") || !conn->Set("work_mem", "256MB")) {
    return refuse("cannot be opened: " + conn->Message() + ".");
  }

  // What the database holds, read without a lock while it is a current
  // archive; anything else is looked at again under the lock, as another
  // program may be creating or upgrading the archive at this moment (its
  // half-committed tables must not pass for a stranger's).
  Found found = Inspect(*conn);
  if (!found.read) return refuse("cannot be read: " + conn->Message() + ".");
  const std::string foreign =
      "is a database with tables of its own, not an archive of tz4-decode; it was left "
      "untouched.";
  if (found.version > kSchemaVersion) {
    return refuse(NewerVersionRefusal(found.version, kSchemaVersion));
  }
  if (access == ArchiveAccess::kExisting) {
    // A reader reads what is there, an older version as it is, and never
    // writes: the session itself refuses to.
    if (found.version < 0) return refuse(foreign);
    if (found.version == 0) return refuse("holds no archive.");
    if (!conn->Set("default_transaction_read_only", "on")) {
      return refuse("cannot be read: " + conn->Message() + ".");
    }
    auto archive = std::make_unique<PgArchive>(std::move(conn), name, station);
    archive->SetReadOnly(found.version);
    opening.archive = std::move(archive);
    return opening;
  }
  while (found.version != kSchemaVersion) {
    Transaction step(*conn);
    if (!step.open() || !conn->Exec(kLockSql).ok()) {
      return refuse("cannot be read: " + conn->Message() + ".");
    }
    found = Inspect(*conn);
    if (!found.read) return refuse("cannot be read: " + conn->Message() + ".");
    if (found.version < 0) return refuse(foreign);
    if (found.version > kSchemaVersion) {
      return refuse(NewerVersionRefusal(found.version, kSchemaVersion));
    }
    if (found.version == kSchemaVersion) break;  // brought up to date by another program
    const int from = found.version;
    why = RunStep(*conn, from);
    if (why.empty() && !step.Commit()) why = conn->Message();
    if (!why.empty()) {
      return refuse((from == 0
                         ? "cannot be created: " + why
                         : "could not be brought to archive version " + std::to_string(from + 1) +
                               ": " + why + "; it was left as it was") +
                    ".");
    }
    found.version = from + 1;
  }
  // A role bound to a station adds that station's beacons only.
  Result bound = conn->Exec(
      "SELECT s.name FROM station_role r JOIN station s ON s.id = r.station_id"
      " WHERE r.role = current_user");
  if (!bound.ok()) return refuse("cannot be read: " + conn->Message() + ".");
  if (bound.rows() == 1 && bound.text(0, 0) != station) {
    return refuse("takes beacons from this role only as the station " +
                  QuotedPath(bound.text(0, 0)) + ", not as " + QuotedPath(station) +
                  ": give --station " + QuotedPath(bound.text(0, 0)) + ".");
  }
  opening.archive = std::make_unique<PgArchive>(std::move(conn), name, station);
  return opening;
}

bool GrantServerArchive(const std::string& conninfo, const std::string& role,
                        const std::optional<std::string>& station, std::string& problem) {
  ArchiveOpening opening = OpenPostgresArchive(conninfo, ArchiveAccess::kCreateIfMissing,
                                               station.value_or(DefaultStationName()));
  if (!opening.archive) {
    problem = opening.problem;
    return false;
  }
  auto& archive = static_cast<pg::PgArchive&>(*opening.archive);
  pg::Connection& conn = archive.conn();
  const bool granted = station
                           ? conn.Exec("SELECT tz4_grant_station($1, $2)", {role, *station}).ok()
                           : conn.Exec("SELECT tz4_grant_reader($1)", {role}).ok();
  if (!granted) {
    problem = "The role " + QuotedPath(role) + " could not be granted " +
              (station ? "the station " + QuotedPath(*station) : std::string("reading")) +
              " on the archive " + archive.name() + ": " + conn.Message() + ".";
    return false;
  }
  return true;
}

}  // namespace tz4
