// Checks CycloneDX documents against the schema of the version each names (the strict one, which
// allows no field it does not know), and reads each package URL and licence expression in them.
// Prints one line a document; exits 1 if any fails.
'use strict'
const fs = require('fs')
const CDX = require('@cyclonedx/cyclonedx-library')
const { PackageURL } = require('packageurl-js')
const parseExpression = require('spdx-expression-parse')

// Every component of a document, the one it describes first.
function components (bom) {
  return [bom.metadata.component, ...(bom.components || [])]
}

// What the schema cannot tell: a purl that parses and prints back the same, an SPDX expression.
function contentFaults (bom) {
  const faults = []
  for (const component of components(bom)) {
    if (component.purl !== undefined) {
      try {
        const purl = PackageURL.fromString(component.purl)
        if (purl.toString() !== component.purl) faults.push(`${component.purl}: not canonical (${purl})`)
        // A file's package URL names the package it is, not the file (which bill_of_materials_test checks).
        if (component.type !== 'file' && (purl.name !== component.name || purl.version !== component.version)) {
          faults.push(`${component.purl}: names ${purl.name} ${purl.version}, the component ${component.name} ${component.version}`)
        }
      } catch (error) {
        faults.push(`${component.purl}: ${error.message}`)
      }
    }
    for (const licence of component.licenses || []) {
      try {
        parseExpression(licence.expression)
      } catch (error) {
        faults.push(`${component.name}: licence ${licence.expression}: ${error.message}`)
      }
    }
  }
  return faults
}

async function check (path) {
  const text = fs.readFileSync(path, 'utf8')
  const bom = JSON.parse(text)
  const version = CDX.Spec.Version[`v${bom.specVersion.replace('.', 'dot')}`]
  if (version === undefined) return [`specVersion ${bom.specVersion} unknown`]
  const errors = await new CDX.Validation.JsonStrictValidator(version).validate(text)
  return (errors === null ? [] : [JSON.stringify(errors)]).concat(contentFaults(bom))
}

async function main (paths) {
  let failed = 0
  for (const path of paths) {
    const faults = await check(path)
    console.log(`${path}: ${faults.length ? 'INVALID\n  ' + faults.join('\n  ') : 'valid'}`)
    if (faults.length) failed++
  }
  console.log(`${paths.length - failed} valid, ${failed} invalid`)
  process.exitCode = failed || paths.length === 0 ? 1 : 0
}

main(process.argv.slice(2))
