import { describe, expect, it } from 'vitest';
import { validateLabel, validateMetadata, validateNodeId, validateStoredMetadata } from './node-validators';

describe('node checks', () => {
  it.each<[string, () => void, string]>([
    ['a missing id', () => validateNodeId(undefined), 'Node ID is required'],
    [
      'a version-1 id',
      () => validateNodeId('6fa459ea-ee8a-11ca-9d3f-00a0c91e6bf6'),
      'Invalid node ID format (must be UUID v4)',
    ],
    [
      'an id with a wrong variant',
      () => validateNodeId('6fa459ea-ee8a-41ca-cd3f-00a0c91e6bf6'),
      'Invalid node ID format (must be UUID v4)',
    ],
    ['an id with a path in it', () => validateNodeId('../users/me'), 'Invalid node ID format (must be UUID v4)'],
    ['a null label', () => validateLabel(null), 'Node label is required'],
    ['a numeric label', () => validateLabel(7), 'Node label must be a string'],
    ['an empty label', () => validateLabel(''), 'Node label cannot be empty'],
    ['a label of 1001 characters', () => validateLabel('x'.repeat(1001)), 'Node label must be at most 1000 characters'],
    ['text as metadata', () => validateMetadata('note'), 'Node metadata must be an object'],
    ['a list as metadata', () => validateMetadata([]), 'Node metadata cannot be an array'],
    [
      'metadata without a type',
      () => validateMetadata({ schema: 'qm.plaintext.v1' }),
      'Node metadata must include a "type" field',
    ],
    [
      'metadata without a schema',
      () => validateMetadata({ type: 'plain_text' }),
      'Node metadata must include a "schema" field',
    ],
    [
      'metadata with an empty type',
      () => validateMetadata({ type: '', schema: 'qm.plaintext.v1' }),
      'Node metadata must include a "type" field',
    ],
    [
      'metadata with an empty schema',
      () => validateMetadata({ type: 'plain_text', schema: '' }),
      'Node metadata must include a "schema" field',
    ],
    [
      'stored metadata with a numeric type',
      () => validateStoredMetadata({ type: 1, schema: '' }),
      'Node metadata must include a "type" field',
    ],
  ])('refuses %s', (_, check, message) => {
    expect(check).toThrow(message);
  });

  it('accepts an upper-case version-4 id, a 1000-character label and complete metadata', () => {
    expect(() => validateNodeId('6FA459EA-EE8A-4ACA-9D3F-00A0C91E6BF6')).not.toThrow();
    expect(() => validateLabel('x'.repeat(1000))).not.toThrow();
    expect(() => validateMetadata({ type: 'plain_text', schema: 'qm.plaintext.v1', extra: 1 })).not.toThrow();
  });

  it('still opens stored metadata whose type or schema another client left empty', () => {
    expect(() => validateStoredMetadata({ type: '', schema: '' })).not.toThrow();
  });
});
