// Runs one SQL statement in an in-memory DuckDB through its node API: the
// benchmark's DuckDB lines (CSV in through read_csv, a JSON array out
// through COPY). Usage: node duckdb.mjs "<sql>"
import { DuckDBInstance } from '@duckdb/node-api';

const sql = process.argv[2];
if (!sql) {
  console.error('usage: node duckdb.mjs "<sql>"');
  process.exit(2);
}
const instance = await DuckDBInstance.create(':memory:');
const connection = await instance.connect();
await connection.run(sql);
