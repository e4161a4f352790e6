// Runs the Khronos glTF validator over one written scene and prints its
// report's error count (and the first messages, for a failing test's log).
// Usage: node gltf_validate.js <modules folder> <file.gltf>
'use strict';
const fs = require('fs');
const path = require('path');
const validator = require(path.join(process.argv[2], 'gltf-validator'));

const bytes = new Uint8Array(fs.readFileSync(process.argv[3]));
validator
    .validateBytes(bytes, {maxIssues: 20})
    .then((report) => {
        const messages = report.issues.messages
            .filter((m) => m.severity === 0)
            .map((m) => `${m.code} ${m.pointer || ''} ${m.message}`);
        console.log(JSON.stringify({numErrors: report.issues.numErrors,
                                    numWarnings: report.issues.numWarnings,
                                    errors: messages}));
    })
    .catch((e) => {
        console.error(String(e));
        process.exit(2);
    });
