// Validates each OpenAPI document named on the command line; prints one line per file and exits
// non-zero when any is refused.
import SwaggerParser from '@apidevtools/swagger-parser';

let failed = 0;
for (const file of process.argv.slice(2)) {
  try {
    await SwaggerParser.validate(file);
    console.log(`valid: ${file}`);
  } catch (err) {
    failed += 1;
    console.log(`invalid: ${file}: ${err.message}`);
  }
}
process.exit(failed ? 1 : 0);
